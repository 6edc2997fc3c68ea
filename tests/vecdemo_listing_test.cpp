/*
 * Checks the exact text printVec writes, and when it is flushed, without starting a program.
 * CapturedCout swaps std::cout's buffer for a SyncRecordingBuffer, so what printVec streams lands
 * in memory and a flush leaves a snapshot there. The parameterised cases compare the whole listing
 * through listing(), while the flush test reads the snapshots directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "print_vec.hpp"
#include "program_run.hpp"

namespace {

// A string buffer that keeps what it held each time the stream was flushed into it.
class SyncRecordingBuffer : public std::stringbuf {
 public:
  [[nodiscard]] const std::vector<std::string>& textAtEachSync() const { return syncs_; }

 protected:
  int sync() override {
    // str() gives everything written so far, not just the part since the last flush, so a later
    // snapshot contains the earlier ones.
    syncs_.push_back(str());
    return std::stringbuf::sync();
  }

 private:
  std::vector<std::string> syncs_;
};

// Sends std::cout into a string for as long as it lives.
class CapturedCout {
 public:
  // rdbuf returns the buffer it replaces, which is kept for the destructor. captured_ is declared
  // before console_, so it is already constructed when std::cout receives its address.
  CapturedCout() : console_(std::cout.rdbuf(&captured_)) {}
  CapturedCout(const CapturedCout&) = delete;
  CapturedCout& operator=(const CapturedCout&) = delete;
  CapturedCout(CapturedCout&&) = delete;
  CapturedCout& operator=(CapturedCout&&) = delete;
  // Runs before the members are destroyed, so std::cout never points at a dead buffer.
  ~CapturedCout() { std::cout.rdbuf(console_); }

  [[nodiscard]] std::string text() const { return captured_.str(); }
  [[nodiscard]] const std::vector<std::string>& textAtEachSync() const {
    return captured_.textAtEachSync();
  }

 private:
  SyncRecordingBuffer captured_;
  std::streambuf* console_;
};

std::string listing(const std::vector<int>& vec, const char* label) {
  const CapturedCout captured;
  printVec(vec, label);
  return captured.text();
}

struct ListingCase {
  const char* name;
  std::vector<int> vec;
  const char* label;
  std::string expected;

  friend void PrintTo(const ListingCase& param, std::ostream* os) { *os << param.name; }
};

class PrintVecTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(PrintVecTest, WritesLabelElementsEachWithABlankAndOneNewline) {
  const auto& c = GetParam();
  EXPECT_EQ(listing(c.vec, c.label), c.expected);
}

// With no elements only the label and " = " remain, so the expected line is "vec1 = " with its
// trailing blank, then the newline.
INSTANTIATE_TEST_SUITE_P(Listings, PrintVecTest,
                         ::testing::Values(ListingCase{"Sample",
                                                       {9, 3, 7, 8, 8, 6, 8, 2, 2, 5},
                                                       "vec1",
                                                       "vec1 = 9 3 7 8 8 6 8 2 2 5 \n"},
                                           ListingCase{"EmptyVector", {}, "vec1", "vec1 = \n"},
                                           ListingCase{"EmptyLabel", {4, 2}, "", " = 4 2 \n"},
                                           ListingCase{"Negative",
                                                       {-12, 0, INT_MIN, INT_MAX},
                                                       "n",
                                                       "n = -12 0 -2147483648 2147483647 \n"}),
                         support::ParamName());

// The line is flushed before printVec returns, so a program that dies after the call has
// still delivered it.
TEST(PrintVec, FlushesTheWholeLineBeforeItReturns) {
  const CapturedCout captured;
  printVec({9, 3, 7}, "vec1");
  // ASSERT stops the test here when nothing was flushed, since back() on an empty vector is
  // undefined.
  ASSERT_FALSE(captured.textAtEachSync().empty()) << "never flushed";
  EXPECT_EQ(captured.textAtEachSync().back(), "vec1 = 9 3 7 \n");
}

TEST(PrintVec, LeavesTheCallersVectorUnchanged) {
  std::vector<int> callers{9, 3, 7, 8, 8, 6, 8, 2, 2, 5};
  const CapturedCout captured;
  printVec(callers, "vec1");
  EXPECT_EQ(callers, (std::vector<int>{9, 3, 7, 8, 8, 6, 8, 2, 2, 5}));
}

}  // namespace
