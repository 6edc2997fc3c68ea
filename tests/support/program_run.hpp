#pragma once

// Runs the built programs as a user would: in a folder of their own, with standard output and
// standard error captured byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Outcome {
  int status = -1;  // exit status, or -signal number when the program was killed
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> prefix;  // e.g. a wrapper that runs the program as another user
  std::optional<std::filesystem::path> stdoutTo;  // standard output here instead of captured
};

// A fresh empty folder per test, under the build tree's scratch root, removed afterwards.
class Scratch {
 public:
  explicit Scratch(const std::filesystem::path& root = scratchRoot());
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch(Scratch&&) = delete;
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch();

  // Where the program runs; the captured streams live beside it, not in it.
  [[nodiscard]] const std::filesystem::path& work() const { return work_; }

  [[nodiscard]] Outcome run(const std::filesystem::path& program,
                            const std::vector<std::string>& args = {},
                            const RunOptions& options = {}) const;

  static std::filesystem::path scratchRoot();

 private:
  std::filesystem::path base_;
  std::filesystem::path work_;
};

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// The full path of a tool found on PATH, if any.
std::optional<std::filesystem::path> findTool(const std::string& name);

// True where the run is CI's: there a test whose tool is missing must fail, not skip.
bool inCi();

// Names each case of a parameterised test after its parameter's `name`.
struct ParamName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& testInfo) const {
    return testInfo.param.name;
  }
};

}  // namespace support

// Skips the test when a tool it drives is missing, except in CI, where that fails it.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): GTEST_SKIP and FAIL return from the test body.
#define REQUIRE_TOOL(name)                                 \
  do {                                                     \
    if (!support::findTool(name)) {                        \
      if (support::inCi()) {                               \
        FAIL() << "required tool not on PATH: " << (name); \
      }                                                    \
      GTEST_SKIP() << "tool not on PATH: " << (name);      \
    }                                                      \
  } while (false)
