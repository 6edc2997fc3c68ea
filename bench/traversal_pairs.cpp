// Paired passes: each ratio of the report measured so that the machine's drift cannot reach
// one side and not the other. Every round runs one pass of each side, in an order drawn at
// random, and the ratio of that round is one sample; the figure is the median of the samples,
// with its quartiles. Each ratio gets rounds until its time is up: at least a few, at most
// --max-rounds.
//
//   traversal_pairs --seconds-per-ratio S --max-rounds N --out FILE.json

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

// A ratio of the report: the time of `over`'s pass divided by the time of `under`'s, or, for
// a share of a bandwidth, the other way round.
struct Pair {
  std::string name;
  Side numerator;
  Side denominator;
  bool bandwidth;  // the figure is numerator's bandwidth over denominator's
};

struct Quartiles {
  double q1;
  double median;
  double q3;
};

Quartiles quartiles(std::vector<double> samples) {
  std::ranges::sort(samples);
  const auto at = [&](double fraction) {
    const double position = fraction * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, samples.size() - 1);
    const double weight = position - static_cast<double>(below);
    return (samples[below] * (1 - weight)) + (samples[above] * weight);
  };
  return {.q1 = at(0.25), .median = at(0.5), .q3 = at(0.75)};
}

// How long each ratio may take, and how many rounds it gets within that.
struct Budget {
  double seconds = 10;
  int minRounds = 11;
  int maxRounds = 101;
};

std::vector<double> measure(const Pair& pair, const Budget& budget, std::mt19937& order) {
  bench::Row* numeratorRows = pair.numerator.matrix();
  bench::Row* denominatorRows = pair.denominator.matrix();
  std::vector<double> samples;
  const auto start = Clock::now();
  const auto spent = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  for (int round = -1; round < budget.maxRounds; ++round) {  // round -1 warms both sides up
    if (round >= budget.minRounds && spent() > budget.seconds) {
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
      samples.push_back(pair.bandwidth ? denominator / numerator : numerator / denominator);
    }
  }
  return samples;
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
    } else if (args[i] == "--max-rounds") {
      budget.maxRounds = std::stoi(value);
    } else if (args[i] == "--out") {
      out = value;
    }
  }
  budget.minRounds = std::min(budget.minRounds, budget.maxRounds);
  if (out.empty() || budget.maxRounds < 1 || args.size() % 2 != 0) {
    std::cerr << "usage: traversal_pairs --seconds-per-ratio S --max-rounds N --out FILE.json\n";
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
       .bandwidth = false},
      {.name = "colsum_over_rowsum_written_huge_pages",
       .numerator = {.kernel = colSum, .matrix = huge},
       .denominator = {.kernel = rowSum, .matrix = huge},
       .bandwidth = false},
      {.name = "colsum_written_small_over_huge_pages",
       .numerator = {.kernel = colSum, .matrix = small},
       .denominator = {.kernel = colSum, .matrix = huge},
       .bandwidth = false},
      {.name = "colsum_zero_over_written",
       .numerator = {.kernel = colSum, .matrix = zero},
       .denominator = {.kernel = colSum, .matrix = small},
       .bandwidth = false},
      {.name = "rowsum_written_over_read_limit",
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
      {.name = "read16_over_read_limit",
       .numerator = {.kernel = read16, .matrix = huge},
       .denominator = {.kernel = widest, .matrix = huge},
       .bandwidth = true},
  };

  std::mt19937 order(std::random_device{}());
  std::ofstream json(out);
  json << "{\n  \"read_limit_loads\": \"" << bench::widestRead().loads
       << "\",\n  \"huge_page_share\": " << bench::writtenMatrix(Pages::huge).hugePageShare()
       << ",\n  \"ratios\": {";
  const char* separator = "\n";
  for (const Pair& pair : pairs) {
    const std::vector<double> samples = measure(pair, budget, order);
    const Quartiles q = quartiles(samples);
    std::cerr << "  " << pair.name << ": " << q.median << " (" << q.q1 << " to " << q.q3 << ", "
              << samples.size() << " rounds)\n";
    json << separator << "    \"" << pair.name << R"(": {"median": )" << q.median << R"(, "q1": )"
         << q.q1 << R"(, "q3": )" << q.q3 << R"(, "rounds": )" << samples.size() << "}";
    separator = ",\n";
  }
  json << "\n  }\n}\n";
  return json.flush() ? 0 : 1;
}
