// Paired passes: each ratio of the report measured so that the machine's drift cannot reach
// one side and not the other. Every round runs one pass of each side, in an order drawn at
// random, and writes both times; the ratio of a round is one sample. Each ratio gets rounds
// until its time is up: at least a few, at most --max-rounds. One process is one group of
// rounds: the report runs several and draws its interval over processes, then rounds.
//
//   traversal_pairs --seconds-per-ratio S --min-rounds N --max-rounds N --out FILE.json

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "memory.hpp"

namespace {

using bench::Pages;
using Clock = std::chrono::steady_clock;

// One pass of a kernel over one Matrix.
struct Side {
  bench::Kernel kernel;
  bench::Row* (*matrix)();
};

double secondsOf(const Side& side, bench::Row* rows) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(side.kernel(rows));
  const auto end = Clock::now();
  return std::chrono::duration<double>(end - start).count();
}

// A ratio of the report: the time of the numerator's pass divided by the time of the
// denominator's, or, for a share of a bandwidth, the other way round.
struct Pair {
  std::string name;
  Side numerator;
  Side denominator;
  bool bandwidth;  // the figure is numerator's bandwidth over denominator's
  // Budgets this ratio takes: more for the headline's ratios on written memory, whose rowSum
  // side swings most with the memory bandwidth that the host leaves this machine.
  int budgets = 1;
};

// How long each ratio may take, and how many rounds it gets within that.
struct Budget {
  double seconds = 10;
  int minRounds = 11;
  int maxRounds = 101;
};

// The seconds of each side's pass, round by round.
struct Rounds {
  std::vector<double> numerator;
  std::vector<double> denominator;
};

Rounds measure(const Pair& pair, const Budget& budget, std::mt19937& order) {
  bench::Row* numeratorRows = pair.numerator.matrix();
  bench::Row* denominatorRows = pair.denominator.matrix();
  Rounds rounds;
  const auto start = Clock::now();
  const auto spent = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  for (int round = -1; round < budget.maxRounds; ++round) {  // round -1 warms both sides up
    if (round >= budget.minRounds && spent() > budget.seconds * pair.budgets) {
      break;
    }
    double numerator = 0;
    double denominator = 0;
    if (std::bernoulli_distribution(0.5)(order)) {
      numerator = secondsOf(pair.numerator, numeratorRows);
      denominator = secondsOf(pair.denominator, denominatorRows);
    } else {
      denominator = secondsOf(pair.denominator, denominatorRows);
      numerator = secondsOf(pair.numerator, numeratorRows);
    }
    if (round >= 0) {
      rounds.numerator.push_back(numerator);
      rounds.denominator.push_back(denominator);
    }
  }
  return rounds;
}

void writeSeconds(std::ostream& json, const std::vector<double>& seconds) {
  const char* separator = "";
  for (const double value : seconds) {
    json << separator << value;
    separator = ", ";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Budget budget;
  std::string out;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string value(args[i + 1]);
    if (args[i] == "--seconds-per-ratio") {
      budget.seconds = std::stod(value);
    } else if (args[i] == "--min-rounds") {
      budget.minRounds = std::stoi(value);
    } else if (args[i] == "--max-rounds") {
      budget.maxRounds = std::stoi(value);
    } else if (args[i] == "--out") {
      out = value;
    }
  }
  budget.minRounds = std::min(budget.minRounds, budget.maxRounds);
  if (out.empty() || budget.maxRounds < 1 || args.size() % 2 != 0) {
    std::cerr << "usage: traversal_pairs --seconds-per-ratio S --min-rounds N --max-rounds N "
                 "--out FILE.json\n";
    return 2;
  }

  bench::Row* (*const zero)() = bench::zeroPageMatrix;
  bench::Row* (*const small)() = [] { return bench::writtenMatrix(Pages::small).rows(); };
  bench::Row* (*const huge)() = [] { return bench::writtenMatrix(Pages::huge).rows(); };
  const bench::Kernel read16 = bench::sse2Read().read;
  const bench::Kernel widest = bench::widestRead().read;
  const std::vector<Pair> pairs{
      {.name = "colsum_over_rowsum_zero",
       .numerator = {.kernel = colSum, .matrix = zero},
       .denominator = {.kernel = rowSum, .matrix = zero},
       .bandwidth = false},
      {.name = "colsum_over_rowsum_written",
       .numerator = {.kernel = colSum, .matrix = small},
       .denominator = {.kernel = rowSum, .matrix = small},
       .bandwidth = false,
       .budgets = 5},
      {.name = "colsum_over_rowsum_written_huge_pages",
       .numerator = {.kernel = colSum, .matrix = huge},
       .denominator = {.kernel = rowSum, .matrix = huge},
       .bandwidth = false,
       .budgets = 5},
      {.name = "colsum_written_small_over_huge_pages",
       .numerator = {.kernel = colSum, .matrix = small},
       .denominator = {.kernel = colSum, .matrix = huge},
       .bandwidth = false},
      {.name = "colsum_zero_over_written",
       .numerator = {.kernel = colSum, .matrix = zero},
       .denominator = {.kernel = colSum, .matrix = small},
       .bandwidth = false},
      {.name = "rowsum_written_over_widest_read",
       .numerator = {.kernel = rowSum, .matrix = small},
       .denominator = {.kernel = widest, .matrix = huge},
       .bandwidth = true},
      {.name = "rowsum_written_over_read16",
       .numerator = {.kernel = rowSum, .matrix = small},
       .denominator = {.kernel = read16, .matrix = small},
       .bandwidth = true},
      {.name = "read16_small_over_huge_pages",
       .numerator = {.kernel = read16, .matrix = small},
       .denominator = {.kernel = read16, .matrix = huge},
       .bandwidth = true},
      {.name = "read16_over_widest_read",
       .numerator = {.kernel = read16, .matrix = huge},
       .denominator = {.kernel = widest, .matrix = huge},
       .bandwidth = true},
  };

  std::mt19937 order(std::random_device{}());
  std::ofstream json(out);
  json.precision(9);
  json << "{\n  \"widest_loads\": \"" << bench::widestRead().loads
       << "\",\n  \"huge_page_share\": " << bench::writtenMatrix(Pages::huge).hugePageShare()
       << ",\n  \"small_page_huge_share\": " << bench::writtenMatrix(Pages::small).hugePageShare()
       << ",\n  \"ratios\": {";
  const char* separator = "\n";
  for (const Pair& pair : pairs) {
    const Rounds rounds = measure(pair, budget, order);
    std::cerr << "  " << pair.name << ": " << rounds.numerator.size() << " rounds\n";
    json << separator << "    \"" << pair.name << R"(": {"bandwidth": )" << std::boolalpha
         << pair.bandwidth << R"(, "numerator_seconds": [)";
    writeSeconds(json, rounds.numerator);
    json << R"(], "denominator_seconds": [)";
    writeSeconds(json, rounds.denominator);
    json << "]}";
    separator = ",\n";
  }
  json << "\n  }\n}\n";
  return json.flush() ? 0 : 1;
}
