// The built vecdemo, run in a fresh folder per case.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "program_run.hpp"

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#endif

namespace fs = std::filesystem;
using support::Scratch;

namespace {

const fs::path vecdemo = VECDEMO_PATH;

// Standard output is a text stream: Windows ends its lines with CR LF.
#ifdef _WIN32
const std::string eol = "\r\n";
#else
const std::string eol = "\n";
#endif

const std::string consoleText = "vecLen = 10" + eol + "vec1 = 9 3 7 8 8 6 8 2 2 5 " + eol;

// Ten 4-byte little-endian integers: 9 3 7 8 8 6 8 2 2 5.
const std::string dumpBytes{
    "\x09\0\0\0\x03\0\0\0\x07\0\0\0\x08\0\0\0\x08\0\0\0"
    "\x06\0\0\0\x08\0\0\0\x02\0\0\0\x02\0\0\0\x05\0\0\0",
    40};

fs::path dumpIn(const Scratch& scratch) { return scratch.work() / "vecWrite.bin"; }

void expectCleanRun(const support::Outcome& outcome, const Scratch& scratch) {
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, consoleText);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(support::readFile(dumpIn(scratch)), dumpBytes);
}

// One line on standard error that names the failure and gives a reason after it.
void expectFailureLine(const std::string& err, const std::string& what, int error) {
  const std::string prefix = "vecdemo: " + what + ": ";
  ASSERT_EQ(err.rfind(prefix, 0), 0U) << err;
  ASSERT_GT(err.size(), prefix.size() + eol.size()) << "no reason given: " << err;
  EXPECT_EQ(err.substr(err.size() - eol.size()), eol);
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
#ifdef _WIN32
  static_cast<void>(error);  // the reason's wording is the C runtime's
#else
  EXPECT_EQ(err, prefix + std::strerror(error) + eol);
#endif
}

// Test parameters that carry a readable name for the case.
template <typename Value>
struct Named {
  const char* name;
  Value value;

  friend void PrintTo(const Named& param, std::ostream* os) { *os << param.name; }
};

class VecdemoArgsTest : public ::testing::TestWithParam<Named<std::vector<std::string>>> {};

TEST_P(VecdemoArgsTest, PrintsTwoLinesAndDumpsFortyBytes) {
  const Scratch scratch;
  expectCleanRun(scratch.run(vecdemo, GetParam().value), scratch);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.work()), fs::directory_iterator()), 1)
      << "only vecWrite.bin is written";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, VecdemoArgsTest,
    ::testing::Values(Named<std::vector<std::string>>{"None", {}},
                      Named<std::vector<std::string>>{"Several", {"vecWrite.bin", "--help", "-1"}},
                      Named<std::vector<std::string>>{"OtherFileName", {"out.bin"}}),
    support::ParamName());

class VecdemoOldDumpTest : public ::testing::TestWithParam<Named<std::string>> {};

TEST_P(VecdemoOldDumpTest, ReplacesAnOldDumpWhole) {
  const Scratch scratch;
  support::writeFile(dumpIn(scratch), GetParam().value);
  expectCleanRun(scratch.run(vecdemo), scratch);
}

INSTANTIATE_TEST_SUITE_P(OldDumps, VecdemoOldDumpTest,
                         ::testing::Values(Named<std::string>{"Longer", std::string(4096, '\xAA')},
                                           Named<std::string>{"Shorter", "abc"},
                                           Named<std::string>{"OneByteLonger",
                                                              std::string(41, '\0')}),
                         support::ParamName());

TEST(Vecdemo, TwoRunsLeaveTheSameFile) {
  const Scratch scratch;
  expectCleanRun(scratch.run(vecdemo), scratch);
  expectCleanRun(scratch.run(vecdemo), scratch);
}

TEST(VecdemoFaults, NameHeldByAFolder) {
  const Scratch scratch;
  fs::create_directory(dumpIn(scratch));
  const auto outcome = scratch.run(vecdemo);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, consoleText);
  expectFailureLine(outcome.err, "cannot open vecWrite.bin", EISDIR);
  EXPECT_TRUE(fs::is_directory(dumpIn(scratch)));
}

#ifndef _WIN32

// A folder of its own in the system's temporary folder that every user may enter, removed with
// everything in it afterwards.
class SharedTempFolder {
 public:
  SharedTempFolder() {
    std::string name = (fs::temp_directory_path() / "access_order-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    }
    path_ = name;
    fs::permissions(path_, readAndEnter);
  }
  SharedTempFolder(const SharedTempFolder&) = delete;
  SharedTempFolder& operator=(const SharedTempFolder&) = delete;
  SharedTempFolder(SharedTempFolder&&) = delete;
  SharedTempFolder& operator=(SharedTempFolder&&) = delete;
  ~SharedTempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  static constexpr auto readAndEnter = fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(VecdemoFaults, FolderWithoutWritePermission) {
  // Root ignores permission bits, so as root the program runs as nobody; that user must reach
  // the program and the folder, which the build tree may not let it: hence a folder in the
  // system's temporary folder and a copy of the program there.
  std::vector<std::string> asNobody;
  if (::geteuid() == 0) {
    REQUIRE(support::tool("setpriv"));
    asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  const SharedTempFolder shared;
  const Scratch scratch(shared.path());
  fs::permissions(scratch.work().parent_path(), SharedTempFolder::readAndEnter);
  const fs::path program = scratch.work().parent_path() / "vecdemo";
  fs::copy_file(vecdemo, program);
  fs::permissions(scratch.work(), fs::perms::owner_write, fs::perm_options::remove);

  const auto outcome = scratch.run(program, {}, support::withPrefix(asNobody));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, consoleText);
  expectFailureLine(outcome.err, "cannot open vecWrite.bin", EACCES);
  EXPECT_FALSE(fs::exists(dumpIn(scratch)));
}

// Both lines are flushed before the dump is opened: a run stopped and killed at that fopen has
// already delivered them whole, and written no dump. One verdict for vecdemo and a known-bad
// twin for each of its checks, which it must refuse with that check: vecdemo's driver with a
// printVec that leaves its line in the buffer, and a vecdemo that writes the dump first.
std::string flushFault(const Scratch& scratch, const fs::path& program) {
  const auto gdb =
      scratch.run(support::toolPath("gdb"),
                  {"-batch", "-nx", "-ex", "set breakpoint pending on", "-ex", "break fopen", "-ex",
                   "run > listing.txt", "-ex", "kill", program.string()});
  // Stopped at fopen (under a sanitizer, at its interceptor of fopen), which vecdemo calls for
  // the dump alone; without the C library's debug information gdb shows no arguments.
  if (!std::regex_search(gdb.out, std::regex("Breakpoint 1[.0-9]*, "))) {
    return "gdb did not stop at fopen: " + gdb.out + gdb.err;
  }
  if (fs::exists(dumpIn(scratch))) {
    return "the dump was written before the stop at its fopen";
  }
  const std::string delivered = support::readFile(scratch.work() / "listing.txt");
  return delivered == consoleText ? "" : "at the dump's fopen, only this was out: " + delivered;
}

struct FlushCase {
  const char* name;
  fs::path program;
  // Empty for vecdemo, whose verdict must be empty; for a twin, how its verdict must begin.
  std::string refusedAs;

  friend void PrintTo(const FlushCase& param, std::ostream* os) { *os << param.name; }
};

class VecdemoFlushTest : public ::testing::TestWithParam<FlushCase> {};

TEST_P(VecdemoFlushTest, BothLinesAreOutBeforeTheDumpIsOpened) {
  REQUIRE(support::tool("gdb"));
  const Scratch scratch;
  const std::string fault = flushFault(scratch, GetParam().program);
  if (GetParam().refusedAs.empty()) {
    EXPECT_EQ(fault, "") << "vecdemo (built from vecdemo/main.cpp and vecdemo/print_vec.cpp)";
  } else {
    EXPECT_TRUE(fault.starts_with(GetParam().refusedAs))
        << "a known-bad input was not refused as \"" << GetParam().refusedAs
        << "...\"; the check, not vecdemo, is at fault: " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, VecdemoFlushTest,
                         ::testing::Values(FlushCase{"vecdemo", vecdemo, ""},
                                           FlushCase{"UnflushedListing", VECDEMO_UNFLUSHED_PATH,
                                                     "at the dump's fopen, only this was out"},
                                           FlushCase{"DumpBeforeTheLines", VECDEMO_DUMP_FIRST_PATH,
                                                     "the dump was written before the stop"}),
                         support::ParamName());

TEST(VecdemoFaults, DumpOnAFullDevice) {
  const Scratch scratch;
  fs::create_symlink("/dev/full", dumpIn(scratch));
  const auto outcome = scratch.run(vecdemo);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, consoleText);
  expectFailureLine(outcome.err, "cannot close vecWrite.bin", ENOSPC);
}

struct FailingOutput {
  const char* name;
  support::RunOptions options;
  int error;

  friend void PrintTo(const FailingOutput& param, std::ostream* os) { *os << param.name; }
};

class VecdemoFailingOutputTest : public ::testing::TestWithParam<FailingOutput> {};

TEST_P(VecdemoFailingOutputTest, ReportsItAndStillWritesTheDump) {
  const Scratch scratch;
  const auto outcome = scratch.run(vecdemo, {}, GetParam().options);
  EXPECT_EQ(outcome.status, 1) << "a status over 128 is the shell's for a signal that killed it";
  expectFailureLine(outcome.err, "cannot write to standard output", GetParam().error);
  EXPECT_EQ(support::readFile(dumpIn(scratch)), dumpBytes) << "the dump is still written whole";
}

INSTANTIATE_TEST_SUITE_P(
    StandardOutput, VecdemoFailingOutputTest,
    ::testing::Values(FailingOutput{"OnAFullDevice", support::withStdoutTo("/dev/full"), ENOSPC},
                      FailingOutput{"PipeWithoutReader", support::withStdoutToClosedPipe(), EPIPE}),
    support::ParamName());

#endif

}  // namespace
