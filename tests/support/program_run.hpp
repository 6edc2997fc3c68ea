#pragma once

// Runs the built programs as a user would: in a folder of their own, with standard output and
// standard error captured byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
  // POSIX only: standard output is a pipe whose reader has gone before the program starts, and
  // SIGPIPE has its default action, as for a program run under a shell by a terminal.
  bool stdoutToClosedPipe = false;
};

inline RunOptions withPrefix(std::vector<std::string> prefix) {
  return {.prefix = std::move(prefix), .stdoutTo = std::nullopt, .stdoutToClosedPipe = false};
}
inline RunOptions withStdoutTo(std::filesystem::path file) {
  return {.prefix = {}, .stdoutTo = std::move(file), .stdoutToClosedPipe = false};
}
inline RunOptions withStdoutToClosedPipe() {
  return {.prefix = {}, .stdoutTo = std::nullopt, .stdoutToClosedPipe = true};
}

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

// The full path of a tool on PATH; throws where there is none.
std::filesystem::path toolPath(const std::string& name);

// Runs a tool found on PATH, which the test has required, in the scratch folder.
Outcome runTool(const Scratch& scratch, const std::string& name,
                const std::vector<std::string>& args);

// A number written in hexadecimal digits, as tools print addresses.
std::uint64_t hex(const std::string& digits);

// True where the run is CI's: there a test that cannot run must fail, not skip.
bool inCi();

// What a test needs of the machine, and what to do where it is not there.
struct Requirement {
  bool met = true;
  std::string unmetBecause;
};

// The tool on PATH.
Requirement tool(const std::string& name);

// Names each case of a parameterised test after its parameter's `name`.
struct ParamName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& testInfo) const {
    return testInfo.param.name;
  }
};

}  // namespace support

// Skips the test when the machine does not meet the requirement, except in CI, where that
// fails it. A macro, since GTEST_SKIP and FAIL return from the test body.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define REQUIRE(requirement)                              \
  do {                                                    \
    const support::Requirement required_ = (requirement); \
    if (!required_.met) {                                 \
      if (support::inCi()) {                              \
        FAIL() << required_.unmetBecause;                 \
      }                                                   \
      GTEST_SKIP() << required_.unmetBecause;             \
    }                                                     \
  } while (false)
