#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "print_vec.hpp"

namespace {

// Captures what printVec writes to std::cout.
std::string listing(const std::vector<int>& vec, const char* label) {
  std::ostringstream captured;
  std::streambuf* const console = std::cout.rdbuf(captured.rdbuf());
  printVec(vec, label);
  std::cout.rdbuf(console);
  return captured.str();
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
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(PrintVec, LeavesTheCallersVectorUnchanged) {
  const std::vector<int> original{9, 3, 7, 8, 8, 6, 8, 2, 2, 5};
  std::vector<int> callers = original;
  listing(callers, "vec1");
  EXPECT_EQ(callers, original);
}

}  // namespace
