// The built vecdemo, run in a fresh folder per case.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "program_run.hpp"

#ifndef _WIN32
#include <unistd.h>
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

TEST(VecdemoFaults, FolderWithoutWritePermission) {
  // Root ignores permission bits, so as root the program runs as nobody; that user must reach
  // the program and the folder, hence a world-readable scratch root and a copy of the program.
  std::vector<std::string> asNobody;
  if (::geteuid() == 0) {
    REQUIRE_TOOL("setpriv");
    asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  const fs::path root = fs::temp_directory_path() / "access_order-unprivileged";
  fs::create_directories(root);
  constexpr auto readAndEnter = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
  fs::permissions(root, readAndEnter);
  const Scratch scratch(root);
  fs::permissions(scratch.work().parent_path(), readAndEnter);
  const fs::path program = scratch.work().parent_path() / "vecdemo";
  fs::copy_file(vecdemo, program);
  fs::permissions(scratch.work(), fs::perms::owner_write, fs::perm_options::remove);

  const auto outcome = scratch.run(program, {}, {.prefix = asNobody, .stdoutTo = std::nullopt});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, consoleText);
  expectFailureLine(outcome.err, "cannot open vecWrite.bin", EACCES);
  EXPECT_FALSE(fs::exists(dumpIn(scratch)));
}

TEST(VecdemoFaults, DumpOnAFullDevice) {
  const Scratch scratch;
  fs::create_symlink("/dev/full", dumpIn(scratch));
  const auto outcome = scratch.run(vecdemo);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, consoleText);
  expectFailureLine(outcome.err, "cannot close vecWrite.bin", ENOSPC);
}

TEST(VecdemoFaults, StandardOutputOnAFullDevice) {
  const Scratch scratch;
  const auto outcome = scratch.run(vecdemo, {}, {.prefix = {}, .stdoutTo = "/dev/full"});
  EXPECT_EQ(outcome.status, 1);
  expectFailureLine(outcome.err, "cannot write to standard output", ENOSPC);
  EXPECT_EQ(support::readFile(dumpIn(scratch)), dumpBytes) << "the dump is still written whole";
}

#endif

}  // namespace
