// How the cost of each order grows with the row length: colsum's loops over Matrices of 4000
// rows and lengths from 80 B to the program's 120,000 B, on written memory on 4 KiB and on
// 2 MiB pages, in nanoseconds per element; the column loop with its rows visited in other
// orders; each column pass again within the second-level cache, over the first line of each of
// its rows, where what its lines' distance costs is gone; the second-level TLB's reach,
// measured; and the data-TLB sizes and the caches the CPU reports.
//
//   sweep --seconds-per-point S [--seed N] --out FILE.json
//
// Its points are measured in an order drawn from N, so that runs with other seeds are
// independent repeats.

#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <emmintrin.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory.hpp"
#include "sweep_kernels.hpp"

namespace {

using bench::Pages;
using Clock = std::chrono::steady_clock;

// The written Matrices the sweep reads, by the names the report gives their page sizes.
constexpr std::array pageSizes{std::pair{Pages::small, "4KiB"}, std::pair{Pages::huge, "2MiB"}};

struct Registers {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
};

Registers cpuid(unsigned leaf, unsigned subleaf = 0) {
  Registers r;
  if (__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) {
    return {};
  }
  return r;
}

// The cpuid leaves that state the data TLB, as their registers read, for the report to decode
// (bench/report/tlb.py): the vendor; AMD's (and Hygon's) 0x80000005 and 0x80000006, Intel's
// leaf 0x18, each of its subleaves. Empty leaves where the CPU has none of them.
struct TlbLeaves {
  std::string vendor;
  std::vector<std::pair<std::string, Registers>> leaves;
};

TlbLeaves tlbLeaves() {
  std::array<char, 13> vendor{};
  const Registers id = cpuid(0);
  std::memcpy(vendor.data(), &id.ebx, 4);
  std::memcpy(vendor.data() + 4, &id.edx, 4);
  std::memcpy(vendor.data() + 8, &id.ecx, 4);
  TlbLeaves found{.vendor = vendor.data(), .leaves = {}};
  if ((found.vendor == "AuthenticAMD" || found.vendor == "HygonGenuine") &&
      cpuid(0x80000000).eax >= 0x80000006) {
    found.leaves = {{"0x80000005", cpuid(0x80000005)}, {"0x80000006", cpuid(0x80000006)}};
  } else if (found.vendor == "GenuineIntel" && id.eax >= 0x18) {
    const unsigned last = cpuid(0x18, 0).eax;
    for (unsigned subleaf = 0; subleaf <= last; ++subleaf) {
      found.leaves.emplace_back("0x18." + std::to_string(subleaf), cpuid(0x18, subleaf));
    }
  }
  return found;
}

// Every pass of one loop, in nanoseconds: a pass to warm up (not kept), then passes until at
// least three are done and the time is up, or seven are.
std::vector<double> passNanoseconds(const std::function<int()>& pass, double seconds) {
  benchmark::DoNotOptimize(pass());
  std::vector<double> passes;
  const auto start = Clock::now();
  while (passes.size() < 7 &&
         (passes.size() < 3 ||
          std::chrono::duration<double>(Clock::now() - start).count() < seconds)) {
    const auto before = Clock::now();
    benchmark::DoNotOptimize(pass());
    passes.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
  }
  return passes;
}

// The cost of one of the things a pass does COUNT of (elements, loads): its fastest pass over
// COUNT. The host's interruptions only ever add time, so the fastest pass is the loop's own.
double nanosecondsPer(const std::vector<double>& passes, double count) {
  return std::ranges::min(passes) / count;
}

// The second-level TLB's reach, measured: one 16-byte load a page over N pages of the written
// Matrix on 4 KiB pages, 4,160 B apart (a page and a line, so that the lines fall in different
// cache sets and stay in the second-level cache), pass after pass, in nanoseconds a load. Its
// cost rises where the pages outnumber what the TLB holds.
constexpr int reachLoads = 1 << 18;
constexpr std::size_t reachStride = 4096 + 64;

int pageWalk(const int* matrix, int pages) {
  __m128i sum = _mm_setzero_si128();
  const auto* bytes = reinterpret_cast<const char*>(matrix);
  for (int load = 0; load < reachLoads;) {
    for (int page = 0; page < pages && load < reachLoads; ++page, ++load) {
      const auto* piece =
          reinterpret_cast<const __m128i*>(bytes + (static_cast<std::size_t>(page) * reachStride));
      sum = _mm_add_epi32(sum, _mm_loadu_si128(piece));
    }
  }
  return _mm_cvtsi128_si32(sum);
}

// Page counts from 512 to 8,192, twelve to each doubling.
std::vector<int> reachPageCounts() {
  std::vector<int> counts;
  for (int step = 0; step <= 48; ++step) {
    counts.push_back(static_cast<int>(512 * std::pow(2.0, step / 12.0)));
  }
  return counts;
}

// A data or unified cache of the core this runs on: its level, size, ways and line, as sysfs
// describes it, or its size alone as the C library reports it where sysfs does not (ways and
// line then 0). The report reads the machine's caches here and nowhere else.
struct Cache {
  int level;
  std::size_t bytes;
  int ways;
  int lineBytes;
};

std::vector<Cache> dataCaches() {
  std::map<int, Cache> caches;
  const std::string cache =
      "/sys/devices/system/cpu/cpu" + std::to_string(sched_getcpu()) + "/cache/index";
  for (int index = 0;; ++index) {
    const std::string dir = cache + std::to_string(index) + "/";
    std::ifstream type(dir + "type");
    std::ifstream level(dir + "level");
    std::ifstream size(dir + "size");
    std::ifstream ways(dir + "ways_of_associativity");
    std::ifstream line(dir + "coherency_line_size");
    std::string kind;
    std::string text;
    int number = 0;
    if (!(type >> kind && level >> number && size >> text)) {
      break;
    }
    const std::map<char, int> shifts{{'K', 10}, {'M', 20}, {'G', 30}};
    const auto shift = shifts.find(text.back());
    if (kind != "Instruction") {
      Cache found{.level = number,
                  .bytes = std::stoull(text) << (shift == shifts.end() ? 0 : shift->second),
                  .ways = 0,
                  .lineBytes = 0};
      ways >> found.ways;
      line >> found.lineBytes;
      caches[number] = found;
    }
  }
  for (const auto& [level, name] :
       {std::pair{1, _SC_LEVEL1_DCACHE_SIZE}, std::pair{2, _SC_LEVEL2_CACHE_SIZE},
        std::pair{3, _SC_LEVEL3_CACHE_SIZE}}) {
    if (!caches.contains(level)) {
      caches[level] = {.level = level,
                       .bytes = static_cast<std::size_t>(std::max(0L, sysconf(name))),
                       .ways = 0,
                       .lineBytes = 0};
    }
  }
  std::vector<Cache> found;
  found.reserve(caches.size());
  for (const auto& [level, described] : caches) {
    found.push_back(described);
  }
  return found;
}

// Numbers as a JSON list, with the precision of the stream they go to.
std::string jsonList(const std::vector<double>& values) {
  std::ostringstream list;
  list.precision(12);
  const char* between = "";
  list << '[';
  for (const double value : values) {
    list << between << value;
    between = ", ";
  }
  list << ']';
  return list.str();
}

// The cpuid leaves that state the data TLB, and each written Matrix's share of 2 MiB pages.
void writeMachine(std::ostream& json, const std::vector<Cache>& caches) {
  const TlbLeaves tlb = tlbLeaves();
  json << R"(  "cpuid": {"vendor": ")" << tlb.vendor << R"(", "leaves": {)";
  const char* after = "";
  for (const auto& [leaf, r] : tlb.leaves) {
    json << after << '"' << leaf << "\": [" << r.eax << ", " << r.ebx << ", " << r.ecx << ", "
         << r.edx << ']';
    after = ", ";
  }
  json << "}},\n  \"caches\": [";
  const char* between = "";
  for (const Cache& cache : caches) {
    json << between << R"({"level": )" << cache.level << R"(, "bytes": )" << cache.bytes
         << R"(, "ways": )" << cache.ways << R"(, "line_bytes": )" << cache.lineBytes << '}';
    between = ", ";
  }
  json << "],\n  \"huge_page_share\": {";
  const char* separator = "";
  for (const auto& [pages, name] : pageSizes) {
    json << separator << '"' << name << "\": " << bench::writtenMatrix(pages).hugePageShare();
    separator = ", ";
  }
  json << "}";
}

// A column pass within the second-level cache: the first line of each of the 4000 rows, 256 KiB.
constexpr int withinCacheBytes = 64;

// One point of the sweep, of the visiting-order experiment or of the passes within the cache:
// what it is, and once measured, what it cost.
struct Point {
  std::string list;  // "points", "visiting" or "within_cache"
  std::string fields;
  std::function<int()> pass;
  double elements;
  std::string measured;
};

std::vector<Point> sweepPoints() {
  std::vector<Point> points;
  for (const auto& [pages, name] : pageSizes) {
    const int* matrix = std::data(*bench::writtenMatrix(pages).rows());
    for (const bench::SweepKernels& kernels : bench::sweepKernels()) {
      for (const auto& [order, loop] :
           {std::pair{"column", kernels.columnOrder}, std::pair{"row", kernels.rowOrder}}) {
        points.push_back({.list = "points",
                          .fields = R"("row_bytes": )" + std::to_string(kernels.rowBytes) +
                                    R"(, "pages": ")" + name + R"(", "order": ")" + order + '"',
                          .pass = [=, pass = loop] { return pass(matrix); },
                          .elements = double{matrixRows} * kernels.rowBytes / sizeof(int),
                          .measured = {}});
      }
      points.push_back({.list = "within_cache",
                        .fields = R"("row_bytes": )" + std::to_string(kernels.rowBytes) +
                                  R"(, "pages": ")" + name + R"(", "order": "column")",
                        .pass =
                            [=, rowBytes = static_cast<std::size_t>(kernels.rowBytes)] {
                              return bench::columnWalk(matrix, rowBytes, matrixRows,
                                                       withinCacheBytes);
                            },
                        .elements = double{matrixRows} * withinCacheBytes / sizeof(int),
                        .measured = {}});
    }
    for (const bench::VisitingKernel& kernel : bench::visitingOrderKernels()) {
      // cppcheck-suppress useStlAlgorithm
      points.push_back({.list = "visiting",
                        .fields = R"("row_bytes": )" + std::to_string(kernel.rowBytes) +
                                  R"(, "pages": ")" + name + R"(", "row_step": )" +
                                  std::to_string(kernel.rowStep),
                        .pass = [=, pass = kernel.columnOrder] { return pass(matrix); },
                        .elements = double{matrixRows} * kernel.rowBytes / sizeof(int),
                        .measured = {}});
    }
  }
  return points;
}

// Every point of both lists, measured in an order drawn from the seed, so that independent
// runs meet the host's slow spells at different points; written in the lists' order.
void writePoints(std::ostream& json, double seconds, unsigned seed) {
  std::vector<Point> points = sweepPoints();
  std::vector<Point*> order(points.size());
  std::ranges::transform(points, order.begin(), [](Point& point) { return &point; });
  std::ranges::shuffle(order, std::mt19937(seed));
  for (Point* point : order) {
    const auto passes = passNanoseconds(point->pass, seconds);
    std::ostringstream text;
    text.precision(12);
    text << R"(, "elements": )" << point->elements << R"(, "pass_ns": )" << jsonList(passes)
         << R"(, "ns_per_element": )" << nanosecondsPer(passes, point->elements);
    point->measured = text.str();
  }
  for (const std::string list : {"points", "visiting", "within_cache"}) {
    json << ",\n  \"" << list << "\": [";
    const char* separator = "\n";
    for (const Point& point : points) {
      if (point.list == list) {
        json << separator << "    {" << point.fields << point.measured << "}";
        separator = ",\n";
      }
    }
    json << "\n  ]";
  }
}

void writeTlbReach(std::ostream& json) {
  json << ",\n  \"tlb_reach\": [";
  const char* separator = "\n";
  const int* small = std::data(*bench::writtenMatrix(Pages::small).rows());
  for (const int pages : reachPageCounts()) {
    std::vector<double> passes;
    benchmark::DoNotOptimize(pageWalk(small, pages));
    for (int pass = 0; pass < 5; ++pass) {
      const auto before = Clock::now();
      benchmark::DoNotOptimize(pageWalk(small, pages));
      passes.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
    }
    json << separator << R"(    {"pages": )" << pages << R"(, "loads": )" << reachLoads
         << R"(, "stride_bytes": )" << reachStride << R"(, "pass_ns": )" << jsonList(passes)
         << R"(, "ns_per_load": )" << nanosecondsPer(passes, reachLoads) << "}";
    separator = ",\n";
  }
  json << "\n  ]";
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0.1;
  unsigned seed = 1;
  std::string out;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--seconds-per-point") {
      seconds = std::stod(std::string(args[i + 1]));
    } else if (args[i] == "--out") {
      out = args[i + 1];
    } else if (args[i] == "--seed") {
      seed = static_cast<unsigned>(std::stoul(std::string(args[i + 1])));
    }
  }
  if (out.empty() || args.size() % 2 != 0) {
    std::cerr << "usage: sweep --seconds-per-point S [--seed N] --out FILE.json\n";
    return 2;
  }

  std::ofstream json(out);
  json.precision(12);
  json << "{\n";
  writeMachine(json, dataCaches());
  writePoints(json, seconds, seed);
  writeTlbReach(json);
  json << "\n}\n";
  return json.flush() ? 0 : 1;
}
