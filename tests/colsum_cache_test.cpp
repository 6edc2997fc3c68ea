// The kernels' reads as a simulated cache sees them: valgrind's cachegrind, with one fixed
// geometry, counts the first-level data cache's read misses exactly, the same on every run and
// on any machine. A third proof of the traversal order, beside the page trace and the loop.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "col.hpp"
#include "program_run.hpp"

namespace fs = std::filesystem;
using support::Scratch;

namespace {

constexpr double elementCount = double{matrixRows} * matrixCols;
constexpr int lineBytes = 64;

// A 32 KiB, 8-way first-level data cache of 64-byte lines (and caches of the same lines behind
// it), rather than whatever cachegrind would read off this machine.
const std::vector<std::string> cacheGeometry{"--cache-sim=yes", "--I1=32768,8,64",
                                             "--D1=32768,8,64", "--LL=8388608,16,64"};

struct Reads {
  std::uint64_t reads = 0;
  std::uint64_t misses = 0;
};

// The data reads and first-level read misses that cachegrind counted in these functions.
Reads countedIn(const fs::path& out, const std::unordered_set<std::string>& functions) {
  std::istringstream lines(support::readFile(out));
  std::vector<std::string> events;
  Reads counted;
  bool inFunction = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("events: ")) {
      std::istringstream names(line.substr(8));
      for (std::string name; names >> name;) {
        events.push_back(name);
      }
    } else if (line.starts_with("fn=")) {
      inFunction = functions.contains(line.substr(3));
    } else if (inFunction && !line.empty() && std::isdigit(line.front()) != 0) {
      std::istringstream numbers(line);
      std::uint64_t lineNumber = 0;
      numbers >> lineNumber;
      for (const auto& event : events) {
        std::uint64_t value = 0;
        numbers >> value;
        if (event == "Dr") {
          counted.reads += value;
        } else if (event == "D1mr") {
          counted.misses += value;
        }
      }
    }
  }
  return counted;
}

Reads underCachegrind(const Scratch& scratch, const fs::path& program,
                      const std::vector<std::string>& args,
                      const std::unordered_set<std::string>& functions) {
  const fs::path out = scratch.work() / "cachegrind.out";
  std::vector<std::string> valgrind{"--tool=cachegrind", "--cachegrind-out-file=" + out.string()};
  valgrind.insert(valgrind.end(), cacheGeometry.begin(), cacheGeometry.end());
  valgrind.push_back(program.string());
  valgrind.insert(valgrind.end(), args.begin(), args.end());
  const auto run = scratch.run(support::toolPath("valgrind"), valgrind);
  if (run.status != 0 || run.out != "0\n") {
    throw std::runtime_error("cachegrind failed: " + run.err);
  }
  return countedIn(out, functions);
}

struct KernelProgram {
  const char* name;
  fs::path program;
  fs::path kernelRunner;

  friend void PrintTo(const KernelProgram& param, std::ostream* os) { *os << param.name; }
};

class CacheMissTest : public ::testing::TestWithParam<KernelProgram> {};

// Down the columns every read is of a line that the pass has not read before, or has lost since:
// 4000 rows of lines are far more than the cache holds. One miss per read, so one per 16-byte
// read where four columns go down together, one per element where a single column does.
TEST_P(CacheMissTest, ColumnOrderMissesOnEveryRead) {
  REQUIRE(support::tool("valgrind"));
  const Scratch scratch;
  const auto counted =
      underCachegrind(scratch, GetParam().program, {}, {"main", "colSum(int (*) [30000])"});
  ASSERT_GT(counted.reads, 0U);
  const double perElement = static_cast<double>(counted.misses) / elementCount;
  EXPECT_NEAR(static_cast<double>(counted.misses) / static_cast<double>(counted.reads), 1.0, 1e-6)
      << counted.misses << " misses in " << counted.reads << " reads";
  EXPECT_GE(perElement, 0.25 - 1e-6) << "reads wider than 16 bytes";
}

// Along the rows each line is read once, from its first byte to its last: one miss per 64
// bytes, sixteen elements.
TEST_P(CacheMissTest, RowOrderMissesOncePerLine) {
  REQUIRE(support::tool("valgrind"));
  const Scratch scratch;
  const auto counted =
      underCachegrind(scratch, GetParam().kernelRunner, {"rowSum"}, {"rowSum(int (*) [30000])"});
  const double perElement = static_cast<double>(counted.misses) / elementCount;
  // A few lines more at most: those that myArray shares with its neighbours at either end.
  constexpr double fewLines = 16 / elementCount;
  EXPECT_NEAR(perElement, double{sizeof(int)} / lineBytes, fewLines)
      << counted.misses << " misses in " << counted.reads << " reads";
}

INSTANTIATE_TEST_SUITE_P(Programs, CacheMissTest,
                         ::testing::Values(KernelProgram{.name = "colsum",
                                                         .program = COLSUM_PATH,
                                                         .kernelRunner = COLSUM_RUNNER},
                                           KernelProgram{.name = "colsum_fastmath",
                                                         .program = COLSUM_FASTMATH_PATH,
                                                         .kernelRunner = COLSUM_FASTMATH_RUNNER}),
                         support::ParamName());

}  // namespace
