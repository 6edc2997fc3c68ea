// The unit costs the report predicts programs from, each a walk that exercises one mechanism,
// at shapes none of those programs has (the report refuses a unit that matches one):
//   translation    a 16-byte load as a function of the distinct 4 KiB pages a column pass
//                  touches and of how far apart they lie (1 page: eight pages' entries share a
//                  page-table line; 9 or more: each entry has a line of its own; 32: a power
//                  of two), with the data in the first-level cache: every page maps the
//                  kernel's one zero page;
//   address walk   the row loop over zero pages in address order, by the pages it crosses;
//   faults         a first-touch fault, in column order and in address order, and the teardown
//                  of a zero-page mapping (munmap, as exit does);
//   column lines   the column loop on written memory at a stride of its own, on 2 MiB pages, by
//                  the footprint it reads: lines from the second-level cache, the last-level
//                  cache and memory; and by the largest power of two in its stride; and by
//                  rows on 4 KiB pages, where page walks and lines from memory overlap;
//   regions met    the column loop over a line of each row on 2 MiB pages, by the 4 KiB
//                  regions its rows lie in, at one, two and four rows a region, and over 2 KiB
//                  of each row: what a pass pays by its regions (2 MiB pages do not spare it
//                  everywhere), and whether that is by its bytes, its rows or its regions;
//   row stream     the row loop on written memory, by the footprint it reads, on each page size;
//   row ends       the row loop as the programs' build makes it, each row length a constant, over
//                  4000 rows of 48 to 768 B on written memory on 2 MiB pages, within the caches:
//                  beside the row stream's rate, what the end of a row costs;
//   TLB sets       loads over groups of 16 adjacent zero pages, the groups a power of two of
//                  pages apart, by the pages they make: which bits of a page's number choose its
//                  set in the second-level TLB (a bit that does halves the pages it holds where
//                  the groups leave it still), and what a load costs by how many pages share
//                  its set;
//   latency        a chase through one pointer a line in a random cycle, on 2 MiB pages, by
//                  its footprint: where the caches end, as the loads' latency shows it.
// Two more walks price nothing; they test what the report says of the units:
//   stride spread  the column loop at strides one line apart, over 1,024 and 2,048 rows, on the
//                  zero page and on written memory on 2 MiB pages: whether a stride that is
//                  dear on the zero page is dear on the other too;
//   huge pages     a load in each of a number of 4 KiB regions spread over a number of 2 MiB
//                  pages, the same lines at every point: whether the TLB holds a huge page
//                  whole (the cost follows the huge pages) or as 4 KiB pieces (it follows the
//                  regions), as where a hypervisor backs its guest's memory in 4 KiB pages.
// Every time is the walking thread's CPU time; each point is the median of its repeats, taken
// in turns, so that a slow minute of the host falls on every point alike, and the fastest
// batch of calls of any repeat, for what is judged by its fastest pass.
//
//   unit_walks [--repeats N] [--only faults | --without WALK,...] --out FILE.json
// (--only faults: the fault walk alone, N faulting passes in each order; --without: every walk
// but those named, as the JSON names them, for a run whose reader prices nothing from them)

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "batched_timing.hpp"
#include "sweep_kernels.hpp"
#include "thread_clock.hpp"

namespace {

using bench::keep;
using bench::perLoadNanoseconds;
using bench::Timing;

constexpr std::size_t pageBytes = 4096;
constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

// An anonymous private mapping, as the programs' static Matrix is: untouched pages read as the
// zero page. HUGE asks for 2 MiB pages on a 2 MiB boundary.
class Mapping {
 public:
  explicit Mapping(std::size_t bytes, bool huge = false)
      : bytes_(bytes + (huge ? hugePageBytes : 0)) {
    void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) {
      throw std::system_error(errno, std::generic_category(), "mmap");
    }
    mapping_ = static_cast<char*>(at);
    start_ = mapping_;
    if (huge) {
      const auto address = reinterpret_cast<std::uintptr_t>(mapping_);
      start_ += (hugePageBytes - (address % hugePageBytes)) % hugePageBytes;
      ::madvise(start_, bytes, MADV_HUGEPAGE);
    }
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  Mapping(Mapping&&) = delete;
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() { unmap(); }

  [[nodiscard]] char* start() const { return start_; }
  [[nodiscard]] const int* ints(std::size_t offset = 0) const {
    return reinterpret_cast<const int*>(start_ + offset);
  }

  // The nanoseconds munmap took, of this thread's CPU time.
  double unmap() {
    if (mapping_ == nullptr) {
      return 0;
    }
    const double before = bench::threadCpuNanoseconds();
    ::munmap(mapping_, bytes_);
    mapping_ = nullptr;
    return bench::threadCpuNanoseconds() - before;
  }

 private:
  std::size_t bytes_;
  char* mapping_ = nullptr;
  char* start_ = nullptr;
};

// Reads one int every STRIDE bytes, COUNT of them: each maps the zero page.
void mapZeroPages(const Mapping& region, std::size_t stride, std::size_t count) {
  int sum = 0;
  for (std::size_t page = 0; page < count; ++page) {
    sum += *region.ints(page * stride);
  }
  keep(sum);
}

// A repeat that is a single measurement: its mean is its fastest.
Timing once(double nanoseconds) { return {.mean = nanoseconds, .fastest = nanoseconds}; }

// A point's repeats, each a call of its measure.
struct Point {
  std::string fields;  // the point's shape, as JSON members
  std::function<Timing()> measure;
  std::vector<Timing> repeats;
  std::size_t footprintBytes = 0;  // where it falls among other walks' points, measured in turns
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs every point once a round, ROUNDS rounds, after one call of each to warm it up.
void measureInTurns(const std::vector<Point*>& points, int rounds) {
  for (Point* point : points) {
    point->measure();
  }
  for (int round = 0; round < rounds; ++round) {
    for (Point* point : points) {
      point->repeats.push_back(point->measure());
    }
  }
}

// The points of several walks in turns with each other, by the footprint each reads, smallest
// first: each walk's points keep their order, and a walk's points precede another's at the same
// footprint in the order the walks are given. So a point follows one of its own footprint, not
// a far larger one, after which the last-level cache takes a few passes to keep it again.
void measureInTurns(std::initializer_list<std::vector<Point>*> walks, int rounds) {
  std::vector<Point*> given;
  for (std::vector<Point>* walk : walks) {
    std::ranges::transform(*walk, std::back_inserter(given), [](Point& point) { return &point; });
  }
  // By footprint, then in the order given, as a sort without ties: libstdc++ 12's stable_sort
  // takes std::get_temporary_buffer, which Clang 19 warns of as deprecated.
  std::vector<std::size_t> order(given.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, {}, [&given](std::size_t index) {
    return std::pair{given[index]->footprintBytes, index};
  });
  std::vector<Point*> points;
  std::ranges::transform(order, std::back_inserter(points),
                         [&given](std::size_t index) { return given[index]; });
  measureInTurns(points, rounds);
}

void writePoints(std::ostream& json, const char* name, const std::vector<Point>& points,
                 const char* unit) {
  json << "  \"" << name << "\": [";
  const char* separator = "\n";
  for (const Point& point : points) {
    std::vector<double> means;
    std::ranges::transform(point.repeats, std::back_inserter(means), &Timing::mean);
    json << separator << "    {" << point.fields << ", \"" << unit << "\": " << median(means)
         << ", \"least_" << unit
         << "\": " << std::ranges::min(point.repeats, {}, &Timing::fastest).fastest << "}";
    separator = ",\n";
  }
  json << "\n  ]";
}

// The 16-byte loads of a call of the column loop over ROWS rows, the first WIDTH_BYTES of each.
double columnLoads(int rows, int widthBytes) {
  return static_cast<double>(rows) * (static_cast<double>(widthBytes) / 16);
}

// The column loop's cost a 16-byte load.
Timing columnNanoseconds(const int* matrix, std::size_t strideBytes, int rows, int widthBytes,
                         double loads) {
  return perLoadNanoseconds(
      [=] { return bench::columnWalk(matrix, strideBytes, rows, widthBytes); },
      columnLoads(rows, widthBytes), loads);
}

// What a column walk counts its time by, as its point states it, so that a check can hold the
// walk to its rows and the bytes of each it reads.
std::string loadsACall(int rows, int widthBytes) {
  return R"(, "loads_a_call": )" +
         std::to_string(static_cast<long long>(columnLoads(rows, widthBytes)));
}

// The row loop's cost a 16-byte load over ROWS rows of ROW_BYTES.
Timing rowNanoseconds(const int* elements, std::size_t rows, int rowBytes, double loads) {
  return perLoadNanoseconds([=] { return bench::rowWalk(elements, rows, rowBytes); },
                            static_cast<double>(rows) * (static_cast<double>(rowBytes) / 16),
                            loads);
}

constexpr double loadsPerPoint = 1 << 19;

// Pages a pass touches: from well within the second-level TLB to far past it, none of them a
// count that a predicted program's column pass touches.
const std::vector<int> translationPages{256,   512,   1024,  1536,  2048,  2560,  3072,
                                        3584,  3840,  4352,  4608,  5632,  7168,  10240,
                                        14336, 20480, 28672, 40960, 65536, 131072};

// How far apart a pass's loads lie: about SPACING pages, in strides of whole pages and lines
// past them. Where the lines past are odd, a pass's loads spread over the zero page's 64
// lines, as a column pass over rows that are no whole number of pages does; where none, every
// load of a pass meets the same line, as over rows a power of two long. Pages 1 apart have the
// entries of eight to a page-table line, 4 apart two, 9 or more apart a line each. How a
// pass's loads of the one zero page meet in the first-level cache varies from stride to stride
// within a spacing, so the wider ones are walked at two strides, the report taking the median.
struct Stride {
  std::size_t spacing;  // pages, as the report groups the strides
  std::size_t pages;
  std::size_t lines;
  int mostPages;  // the largest pass measured at this stride
};

const std::vector<Stride> strides{{.spacing = 1, .pages = 1, .lines = 1, .mostPages = 131072},
                                  {.spacing = 4, .pages = 4, .lines = 3, .mostPages = 40960},
                                  {.spacing = 9, .pages = 9, .lines = 5, .mostPages = 28672},
                                  {.spacing = 9, .pages = 10, .lines = 37, .mostPages = 28672},
                                  {.spacing = 31, .pages = 31, .lines = 7, .mostPages = 28672},
                                  {.spacing = 31, .pages = 30, .lines = 39, .mostPages = 28672},
                                  {.spacing = 61, .pages = 61, .lines = 11, .mostPages = 28672},
                                  {.spacing = 61, .pages = 58, .lines = 43, .mostPages = 28672},
                                  {.spacing = 32, .pages = 32, .lines = 0, .mostPages = 28672}};

std::vector<Point> translationPoints(std::deque<Mapping>& regions) {
  std::vector<Point> points;
  for (const Stride& spacing : strides) {
    const std::size_t stride = (spacing.pages * pageBytes) + (spacing.lines * 64);
    Mapping& region = regions.emplace_back(stride * static_cast<std::size_t>(spacing.mostPages));
    mapZeroPages(region, stride, static_cast<std::size_t>(spacing.mostPages));
    for (const int pages : translationPages) {
      if (pages > spacing.mostPages) {
        continue;
      }
      // Passes no further along a row than its first page.
      const int width = std::clamp(16 * static_cast<int>(std::ceil(loadsPerPoint / pages)), 64,
                                   static_cast<int>(pageBytes - (spacing.lines * 64)));
      points.push_back({.fields = R"("pages": )" + std::to_string(pages) + R"(, "stride_bytes": )" +
                                  std::to_string(stride) + R"(, "spacing_pages": )" +
                                  std::to_string(spacing.spacing) + R"(, "width_bytes": )" +
                                  std::to_string(width) + loadsACall(pages, width),
                        .measure =
                            [&region, stride, pages, width] {
                              return columnNanoseconds(region.ints(), stride, pages, width,
                                                       loadsPerPoint);
                            },
                        .repeats = {}});
    }
  }
  return points;
}

// The row loop over the zero pages in address order, by how many pages it crosses: 64 (the
// first-level TLB's) to past the second level's reach.
void addressWalkPoints(std::vector<Point>& points, const Mapping& zeroPages) {
  constexpr std::array pageCounts{64, 1024, 16384, 65536, 131072};
  std::ranges::transform(pageCounts, std::back_inserter(points), [&zeroPages](int pages) {
    return Point{.fields = R"("pages": )" + std::to_string(pages),
                 .measure =
                     [&zeroPages, pages] {
                       return rowNanoseconds(zeroPages.ints(), static_cast<std::size_t>(pages),
                                             static_cast<int>(pageBytes), loadsPerPoint);
                     },
                 .repeats = {}};
  });
}

// First-touch faults over fresh memory of rows faultRowBytes long, as a pass takes them: the
// column loop's faulting pass, or the row loop's, beyond the same pass over the mapped pages,
// a fault; then the teardown of the region's mappings, a mapping.
constexpr std::size_t faultRows = 5000;
constexpr std::size_t faultRowBytes = 90000;
constexpr std::size_t faultRegionBytes = faultRows * faultRowBytes;
constexpr int streamRowBytes = 16384;

struct Faults {
  double faultNanoseconds;
  double teardownNanoseconds;
};

Faults firstTouch(bool columnOrder) {
  Mapping region(faultRegionBytes);
  const auto pass = [&region, columnOrder] {
    const double before = bench::threadCpuNanoseconds();
    keep(columnOrder
             ? bench::columnWalk(region.ints(), faultRowBytes, static_cast<int>(faultRows),
                                 static_cast<int>(faultRowBytes))
             : bench::rowWalk(region.ints(), faultRegionBytes / streamRowBytes, streamRowBytes));
    return bench::threadCpuNanoseconds() - before;
  };
  const std::int64_t faultsBefore = bench::threadMinorFaults();
  const double faulting = pass();
  const auto faults = static_cast<double>(bench::threadMinorFaults() - faultsBefore);
  const double mapped = pass();
  return {.faultNanoseconds = (faulting - mapped) / faults,
          .teardownNanoseconds = region.unmap() / faults};
}

// Faults and teardowns need fresh memory each time, so they have no warm-up call.
void faultPoints(std::vector<Point>& points, int repeats) {
  Point column{.fields = R"("order": "column")", .measure = {}, .repeats = {}};
  Point address{.fields = R"("order": "address")", .measure = {}, .repeats = {}};
  Point teardown{.fields = R"("order": "teardown")", .measure = {}, .repeats = {}};
  for (int repeat = 0; repeat < repeats; ++repeat) {
    const Faults down = firstTouch(true);
    const Faults along = firstTouch(false);
    column.repeats.push_back(once(down.faultNanoseconds));
    address.repeats.push_back(once(along.faultNanoseconds));
    teardown.repeats.insert(teardown.repeats.end(),
                            {once(down.teardownNanoseconds), once(along.teardownNanoseconds)});
  }
  points = {column, address, teardown};
}

// Written memory, walked by footprint, from the second-level cache to well past any last-level
// cache and past the programs' Matrix, in steps of about 1.4x where the last-level cache ends,
// since that is where the cost climbs: the row loop, and the column loop below.
constexpr std::size_t writtenBytes = std::size_t{512} << 20;
const std::vector<std::size_t> footprints{
    std::size_t{256} << 10, std::size_t{1} << 20,  std::size_t{2} << 20,  std::size_t{3} << 20,
    std::size_t{4} << 20,   std::size_t{6} << 20,  std::size_t{8} << 20,  std::size_t{12} << 20,
    std::size_t{16} << 20,  std::size_t{24} << 20, std::size_t{32} << 20, std::size_t{64} << 20,
    std::size_t{256} << 20, writtenBytes};

// The column loop at a stride of an odd number of lines about seven eighths of the footprint's
// share of a row, so that the rows' lines spread over every cache set and memory bank, as
// colsum's 1,875 do, where strides of a power of two, or a line short of one, meet the same few.
// Or an odd multiple of another power of two (POWER, from 16 B, a load, to 4 KiB, a page): a
// quarter or a half of a line puts the rows' loads at other places in their lines, a multiple
// of lines gathers their lines on fewer cache sets.
constexpr std::size_t oddLinesPower = 6;
std::size_t columnStride(std::size_t footprint, std::size_t rows,
                         std::size_t power = oddLinesPower) {
  const std::size_t near = footprint / rows / 64 * 7 / 8 * 64;
  return ((near >> power) | 1U) << power;
}

// What a column pass's line costs depends most on how many rows (lines) a pass meets: by rows
// over the largest footprint, and by footprint at columnFootprintRows rows; then on its stride's
// largest power of two, as many rows over a few of the footprints. A footprint up to
// 64 MiB is walked whole; a larger one in a window of columns of 64 MiB (past any last-level
// cache), a window no earlier measurement read, so that its lines come from memory as the
// footprint's would.
constexpr std::size_t columnWindowBytes = std::size_t{64} << 20;
const std::vector<std::size_t> columnRows{1024, 2048, 3072, 5120, 8192};
constexpr std::size_t columnFootprintRows = 3072;
const std::vector<std::size_t> stridePowers{4, 5, 7, 8, 9, 10, 11, 12};
const std::vector<std::size_t> strideFootprints{std::size_t{4} << 20, std::size_t{16} << 20,
                                                std::size_t{64} << 20, writtenBytes};

// A column-lines point of CURVE: ROWS rows at the stride columnStride chooses for TARGET bytes
// and POWER, which the point states.
Point columnLinePoint(const Mapping& region, const std::string& pages, std::size_t rows,
                      std::size_t target, const char* curve, std::size_t power = oddLinesPower) {
  const std::size_t stride = columnStride(target, rows, power);
  const std::size_t window =
      std::min(stride, std::max(pageBytes, (columnWindowBytes / rows + 63) / 64 * 64));
  const std::size_t windows = stride / window;
  // A footprint walked whole is walked in its steady state, in as many calls as the clock needs;
  // a window, in one call, so that its lines come from where the footprint's would.
  const double loads = windows == 1 ? loadsPerPoint : 0;
  return {.fields = R"("curve": ")" + std::string(curve) + R"(", "pages": )" + pages +
                    R"(, "rows": )" + std::to_string(rows) + R"(, "stride_bytes": )" +
                    std::to_string(stride) + R"(, "footprint_bytes": )" +
                    std::to_string(rows * stride) + R"(, "width_bytes": )" +
                    std::to_string(window) +
                    loadsACall(static_cast<int>(rows), static_cast<int>(window)) +
                    R"(, "target_footprint_bytes": )" + std::to_string(target),
          .measure =
              [&region, rows, stride, window, windows, loads, next = std::size_t{0}]() mutable {
                const int* start = region.ints((next++ % windows) * window);
                return columnNanoseconds(start, stride, static_cast<int>(rows),
                                         static_cast<int>(window), loads);
              },
          .repeats = {},
          .footprintBytes = target};
}

void writtenPoints(std::vector<Point>& lines, std::vector<Point>& streams,
                   std::deque<Mapping>& regions) {
  for (const bool huge : {false, true}) {
    Mapping& region = regions.emplace_back(writtenBytes, huge);
    std::memset(region.start(), 1, writtenBytes);
    const std::string pages = huge ? R"("2MiB")" : R"("4KiB")";
    std::ranges::transform(footprints, std::back_inserter(streams), [&](std::size_t footprint) {
      return Point{
          .fields = R"("pages": )" + pages + R"(, "footprint_bytes": )" + std::to_string(footprint),
          .measure =
              [&region, footprint] {
                return rowNanoseconds(region.ints(), footprint / streamRowBytes, streamRowBytes,
                                      loadsPerPoint);
              },
          .repeats = {},
          .footprintBytes = footprint};
    });
    std::ranges::transform(columnRows, std::back_inserter(lines), [&](std::size_t rows) {
      return columnLinePoint(region, pages, rows, writtenBytes, "rows");
    });
    // On 4 KiB pages by rows alone: what page walks add to lines from memory, as they overlap.
    if (!huge) {
      continue;
    }
    std::ranges::transform(footprints, std::back_inserter(lines), [&](std::size_t footprint) {
      return columnLinePoint(region, pages, columnFootprintRows, footprint, "footprint");
    });
    for (const std::size_t footprint : strideFootprints) {
      for (const std::size_t power : stridePowers) {
        const std::size_t stride = columnStride(footprint, columnFootprintRows, power);
        // A power too large for this footprint would walk another footprint.
        if (stride < 2 * footprint / columnFootprintRows) {
          lines.push_back(
              columnLinePoint(region, pages, columnFootprintRows, footprint, "stride", power));
        }
      }
    }
  }
}

// The pointer chase: every line of the footprint holds the offset of the next in an order drawn
// at random, so that no prefetcher can guess it and each load waits for the one before.
const std::vector<std::size_t> latencyFootprints{
    std::size_t{32} << 10, std::size_t{128} << 10, std::size_t{512} << 10, std::size_t{1} << 20,
    std::size_t{2} << 20,  std::size_t{4} << 20,   std::size_t{8} << 20,   std::size_t{16} << 20,
    std::size_t{32} << 20, std::size_t{64} << 20,  std::size_t{128} << 20};
constexpr int chaseLoads = 1 << 17;

double chaseNanoseconds(const std::size_t* next) {
  std::size_t at = 0;
  const double before = bench::threadCpuNanoseconds();
  for (int load = 0; load < chaseLoads; ++load) {
    at = next[at];  // NOLINT(*-pointer-arithmetic)
  }
  const double spent = bench::threadCpuNanoseconds() - before;
  keep(static_cast<int>(at));
  return spent / chaseLoads;
}

// Each footprint's cycle is drawn in REGION (written memory no other walk reads any more) and
// chased REPEATS times, after one chase to warm it.
void latencyPoints(std::vector<Point>& points, const Mapping& region, int repeats) {
  std::mt19937_64 draw(1);
  constexpr std::size_t slots = 64 / sizeof(std::size_t);
  auto* next = reinterpret_cast<std::size_t*>(region.start());
  for (const std::size_t footprint : latencyFootprints) {
    const std::size_t lines = footprint / 64;
    std::vector<std::size_t> order(lines);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::shuffle(order, draw);
    // One cycle through every line: order[i] leads to order[i + 1], the last back to the first.
    for (std::size_t i = 0; i < lines; ++i) {
      next[order[i] * slots] = order[(i + 1) % lines] * slots;  // NOLINT(*-pointer-arithmetic)
    }
    Point point{.fields = R"("pages": "2MiB", "footprint_bytes": )" + std::to_string(footprint),
                .measure = {},
                .repeats = {}};
    chaseNanoseconds(next);
    for (int repeat = 0; repeat < repeats; ++repeat) {
      point.repeats.push_back(once(chaseNanoseconds(next)));
    }
    points.push_back(point);
  }
}

// Strides 56 pages and 1 to 127 lines (none a whole number of pages), each over 1,024 and
// 2,048 rows: on ZERO_PAGES, the programs' memory, and on WRITTEN_HUGE, 2 MiB pages whose lines
// have memory of their own. A stride that costs far more over 2,048 rows than over 1,024 on
// both is dear for what the two share: where its rows lie, not what its loads read.
constexpr std::size_t spreadPages = 56;
constexpr double checkLoads = 1 << 17;  // enough for the clock, in whole passes
constexpr std::array spreadRows{1024, 2048};
constexpr int spreadWidth = 256;

std::vector<Point> strideSpreadPoints(const Mapping& zeroPages, const Mapping& writtenHuge) {
  struct Memory {
    const char* fields;
    const Mapping* region;
  };
  const std::array memories{
      Memory{.fields = R"("memory": "zero", "pages": "4KiB")", .region = &zeroPages},
      Memory{.fields = R"("memory": "written", "pages": "2MiB")", .region = &writtenHuge}};
  std::vector<Point> points;
  for (std::size_t lines = 1; lines < 128; ++lines) {
    if (lines == pageBytes / 64) {
      continue;
    }
    const std::size_t stride = (spreadPages * pageBytes) + (lines * 64);
    for (const Memory& memory : memories) {
      std::ranges::transform(spreadRows, std::back_inserter(points), [&memory, stride](int rows) {
        return Point{.fields = std::string(memory.fields) + R"(, "rows": )" + std::to_string(rows) +
                               R"(, "stride_bytes": )" + std::to_string(stride),
                     .measure =
                         [region = memory.region, stride, rows] {
                           return columnNanoseconds(region->ints(), stride, rows, spreadWidth,
                                                    checkLoads);
                         },
                     .repeats = {}};
      });
    }
  }
  return points;
}

// The column loop over one line of each row of written memory on 2 MiB pages, by the distinct
// 4 KiB regions its rows lie in, 512 to 8,192: at a row a region (939 lines apart, and over
// 2 KiB of each row besides, 32 times the bytes), at about two rows a region (33 lines apart)
// and about four (17). The same lines a row, the same rows or the same regions: whether a
// pass pays by its bytes, its rows or its regions.
struct RegionsStride {
  std::size_t stride;
  int width;
};
const std::vector<RegionsStride> regionsStrides{{.stride = std::size_t{939} * 64, .width = 64},
                                                {.stride = std::size_t{939} * 64, .width = 2048},
                                                {.stride = std::size_t{33} * 64, .width = 64},
                                                {.stride = std::size_t{17} * 64, .width = 64}};
const std::vector<std::size_t> regionsMet{512, 1024, 1536, 2048, 2560, 3072, 4096, 6144, 8192};

std::vector<Point> regionsMetPoints(const Mapping& writtenHuge) {
  std::vector<Point> points;
  for (const RegionsStride& walk : regionsStrides) {
    std::ranges::transform(
        regionsMet, std::back_inserter(points), [&writtenHuge, walk](std::size_t regions) {
          // A row a region where rows are a page or longer; else as many rows as fill the regions.
          const int rows = static_cast<int>(
              walk.stride >= pageBytes ? regions
                                       : ((regions * pageBytes) + walk.stride - 1) / walk.stride);
          return Point{.fields = R"("pages": "2MiB", "width_bytes": )" +
                                 std::to_string(walk.width) + R"(, "regions": )" +
                                 std::to_string(regions) + R"(, "rows": )" + std::to_string(rows) +
                                 R"(, "stride_bytes": )" + std::to_string(walk.stride) +
                                 loadsACall(rows, walk.width),
                       .measure =
                           [&writtenHuge, walk, rows] {
                             return columnNanoseconds(writtenHuge.ints(), walk.stride, rows,
                                                      walk.width, checkLoads);
                           },
                       .repeats = {}};
        });
  }
  return points;
}

// Groups of tlbGroupPages adjacent zero pages, a load a page (each on a line of its own), the
// groups 2^5 to 2^14 pages apart, by the pages they make: from past what the first-level TLB
// holds to past what the most sets any step reaches (128 here) hold.
constexpr std::size_t tlbGroupPages = 16;
const std::vector<std::size_t> tlbGroupSteps{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
const std::vector<std::size_t> tlbSetPages{96,  128, 160, 192,  224,  256,  320,  384,  448, 512,
                                           640, 768, 896, 1024, 1280, 1536, 1792, 2048, 2560};

int groupsWalk(const std::vector<const int*>& loads) {
  return std::accumulate(loads.begin(), loads.end(), 0,
                         [](int sum, const int* load) { return sum + *load; });
}

// A point whose walk reads LOADS in turn, one int each.
Point loadsPoint(std::string fields, std::vector<const int*> loads) {
  return {.fields = std::move(fields),
          .measure =
              [loads = std::move(loads)] {
                return perLoadNanoseconds([&loads] { return groupsWalk(loads); },
                                          static_cast<double>(loads.size()), checkLoads);
              },
          .repeats = {}};
}

std::vector<Point> tlbSetPoints(std::deque<Mapping>& regions) {
  const std::size_t mostGroups = tlbSetPages.back() / tlbGroupPages;
  const Mapping& region = regions.emplace_back(tlbGroupSteps.back() * mostGroups * pageBytes);
  std::vector<Point> points;
  for (const std::size_t step : tlbGroupSteps) {
    for (const std::size_t pages : tlbSetPages) {
      std::vector<const int*> loads;
      std::set<std::uintptr_t> lines;  // of a page that the loads read, as a check counts them
      for (std::size_t page = 0; page < pages; ++page) {
        const std::size_t number = ((page / tlbGroupPages) * step) + (page % tlbGroupPages);
        loads.push_back(region.ints((number * pageBytes) + ((page % (pageBytes / 64)) * 64)));
        lines.insert((reinterpret_cast<std::uintptr_t>(loads.back()) % pageBytes) / 64);
      }
      points.push_back(loadsPoint(R"("group_pages": )" + std::to_string(tlbGroupPages) +
                                      R"(, "step_pages": )" + std::to_string(step) +
                                      R"(, "pages": )" + std::to_string(pages) + R"(, "lines": )" +
                                      std::to_string(lines.size()),
                                  std::move(loads)));
    }
  }
  return points;
}

// The same hugePageLines lines at every point, a line of each of REGIONS 4 KiB regions in
// turn, spread evenly over HUGE_PAGES 2 MiB pages of written memory: by regions over 16 huge
// pages, and by huge pages at 4,096 regions. Where the TLB holds a huge page whole, 16 of them
// cost alike however many of their regions a pass meets; where it holds 4 KiB pieces of them,
// the cost rises with the regions past what its entries reach, whatever the huge pages.
constexpr std::size_t hugePageLines = 8192;
struct HugePagesShape {
  std::size_t hugePages;
  std::size_t regions;
};
const std::vector<HugePagesShape> hugePagesShapes{
    {.hugePages = 16, .regions = 512},  {.hugePages = 16, .regions = 1024},
    {.hugePages = 16, .regions = 2048}, {.hugePages = 16, .regions = 4096},
    {.hugePages = 16, .regions = 8192}, {.hugePages = 8, .regions = 4096},
    {.hugePages = 64, .regions = 4096}, {.hugePages = 256, .regions = 4096}};

std::vector<Point> hugePagesPoints(const Mapping& writtenHuge) {
  std::vector<Point> points;
  for (const HugePagesShape& shape : hugePagesShapes) {
    // Each region's lines drawn at random among its 64, the same draw at every point, so that
    // at every point they fall on the caches' sets as evenly, whatever the regions' addresses.
    std::mt19937 draw(1);
    std::vector<std::size_t> regionLines(pageBytes / 64);
    std::iota(regionLines.begin(), regionLines.end(), std::size_t{0});
    std::vector<std::vector<std::size_t>> drawn(shape.regions);
    for (std::vector<std::size_t>& lines : drawn) {
      std::ranges::shuffle(regionLines, draw);
      lines.assign(regionLines.begin(), regionLines.begin() + static_cast<std::ptrdiff_t>(
                                                                  hugePageLines / shape.regions));
    }
    std::vector<const int*> loads;
    for (std::size_t line = 0; line < hugePageLines / shape.regions; ++line) {
      for (std::size_t region = 0; region < shape.regions; ++region) {
        // The regions of a huge page adjacent, from its start.
        const std::size_t hugePage = region % shape.hugePages;
        const std::size_t within = region / shape.hugePages;
        loads.push_back(writtenHuge.ints((hugePage * hugePageBytes) + (within * pageBytes) +
                                         (drawn[region][line] * 64)));
      }
    }
    points.push_back(loadsPoint(R"("pages": "2MiB", "huge_pages": )" +
                                    std::to_string(shape.hugePages) + R"(, "regions": )" +
                                    std::to_string(shape.regions) + R"(, "lines": )" +
                                    std::to_string(hugePageLines),
                                std::move(loads)));
  }
  return points;
}

std::vector<Point> rowEndPoints(const Mapping& writtenHuge) {
  std::vector<Point> points;
  std::ranges::transform(
      bench::rowEndKernels(), std::back_inserter(points),
      [&writtenHuge](const bench::RowKernel& kernel) {
        return Point{
            .fields = R"("pages": "2MiB", "rows": )" + std::to_string(kernel.rows) +
                      R"(, "row_bytes": )" + std::to_string(kernel.rowBytes),
            .measure =
                [&writtenHuge, kernel] {
                  return perLoadNanoseconds(
                      [&writtenHuge, kernel] { return kernel.rowOrder(writtenHuge.ints()); },
                      static_cast<double>(kernel.rows) * (kernel.rowBytes / 16.0), loadsPerPoint);
                },
            .repeats = {}};
      });
  return points;
}

// A walk: its name in the JSON, its points, and the unit they cost.
using Walk = std::tuple<const char*, std::vector<Point>*, const char*>;

// The walks named in LIST, comma-separated; none where it names one that is not a walk.
std::optional<std::set<std::string, std::less<>>> walksNamed(std::string_view list,
                                                             const std::vector<Walk>& walks) {
  std::set<std::string, std::less<>> named;
  while (!list.empty()) {
    const std::string_view name = list.substr(0, list.find(','));
    if (std::ranges::none_of(walks,
                             [name](const Walk& walk) { return std::get<0>(walk) == name; })) {
      return std::nullopt;
    }
    named.emplace(name);
    list.remove_prefix(std::min(list.size(), name.size() + 1));
  }
  return named;
}

int run(const std::vector<std::string>& args) {
  std::string out;
  int repeats = 5;
  std::string only;
  std::string without;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--out") {
      out = args[i + 1];
    } else if (args[i] == "--repeats") {
      repeats = std::stoi(args[i + 1]);
    } else if (args[i] == "--only") {
      only = args[i + 1];
    } else if (args[i] == "--without") {
      without = args[i + 1];
    }
  }
  std::vector<Point> translation;
  std::vector<Point> addressWalk;
  std::vector<Point> faults;
  std::vector<Point> lines;
  std::vector<Point> streams;
  std::vector<Point> rowEnds;
  std::vector<Point> latency;
  std::vector<Point> spread;
  std::vector<Point> regionsOnly;
  std::vector<Point> hugePages;
  std::vector<Point> tlbSets;
  const std::vector<Walk> walks{{"translation", &translation, "ns_per_load"},
                                {"address_walk", &addressWalk, "ns_per_load"},
                                {"faults", &faults, "ns"},
                                {"column_lines", &lines, "ns_per_load"},
                                {"row_stream", &streams, "ns_per_load"},
                                {"row_ends", &rowEnds, "ns_per_load"},
                                {"latency", &latency, "ns_per_load"},
                                {"stride_spread", &spread, "ns_per_load"},
                                {"regions_met", &regionsOnly, "ns_per_load"},
                                {"huge_pages", &hugePages, "ns_per_load"},
                                {"tlb_sets", &tlbSets, "ns_per_load"}};
  const auto left = walksNamed(without, walks);
  if (out.empty() || args.size() % 2 != 0 || repeats < 1 || !(only.empty() || only == "faults") ||
      !left || !(only.empty() || without.empty())) {
    std::cerr << "usage: unit_walks [--repeats N] [--only faults | --without WALK,...] "
                 "--out FILE.json\n";
    return 2;
  }
  if (only == "faults") {
    faultPoints(faults, repeats);
    std::ofstream json(out);
    json << "{\n";
    writePoints(json, "faults", faults, "ns");
    json << "\n}\n";
    return json.good() ? 0 : 1;
  }
  const auto walked = [&left](std::string_view name) { return !left->contains(name); };
  std::deque<Mapping> regions;  // stays where it is as the points are added
  translation = translationPoints(regions);
  tlbSets = tlbSetPoints(regions);
  addressWalkPoints(addressWalk, regions.front());
  writtenPoints(lines, streams, regions);
  const Mapping& writtenHuge = regions.back();
  spread = strideSpreadPoints(regions.front(), writtenHuge);
  regionsOnly = regionsMetPoints(writtenHuge);
  hugePages = hugePagesPoints(writtenHuge);
  rowEnds = rowEndPoints(writtenHuge);
  // A walk left out keeps no points, so that measuring it costs nothing.
  for (const auto& [name, points, unit] : walks) {
    if (!walked(name)) {
      points->clear();
    }
  }

  for (std::vector<Point>* points :
       {&translation, &addressWalk, &rowEnds, &spread, &regionsOnly, &hugePages, &tlbSets}) {
    measureInTurns({points}, repeats);
  }
  // The headline is colSum's pass over rowSum's, priced from these two: in the same turns, so
  // that a slow spell of the host falls on both, as on the paired passes.
  measureInTurns({&streams, &lines}, repeats);
  if (walked("faults")) {
    faultPoints(faults, 4 * repeats);
  }
  if (walked("latency")) {
    latencyPoints(latency, writtenHuge, repeats);
  }
  std::ofstream json(out);
  const char* separator = "{\n";
  for (const auto& [name, points, unit] : walks) {
    if (walked(name)) {
      json << separator;
      writePoints(json, name, *points, unit);
      separator = ",\n";
    }
  }
  json << "\n}\n";
  return json.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run({argv + 1, argv + argc});  // NOLINT(*-pointer-arithmetic)
  } catch (const std::exception& error) {
    std::cerr << "unit_walks: " << error.what() << "\n";
    return 1;
  }
}
