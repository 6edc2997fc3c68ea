// What memory access order costs: rowSum and colSum, as compiled into colsum, on the untouched
// zero-page Matrix and on Matrices whose every page is written, on 4 KiB and on 2 MiB pages,
// beside the widest loads' read rate and the price of a first touch.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "memory.hpp"
#include "thread_clock.hpp"

namespace {

using bench::Pages;
using bench::Row;

// The counters every benchmark reports: bytes per second, nanoseconds per element and minor
// page faults per iteration.
class Counted {
 public:
  explicit Counted(benchmark::State& state)
      : state_(state), faultsBefore_(bench::processMinorFaults()) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted(Counted&&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() {
    state_.SetBytesProcessed(state_.iterations() * static_cast<std::int64_t>(bench::matrixBytes));
    // elements per nanosecond, inverted: nanoseconds per element
    state_.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(bench::elementCount) / 1e9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state_.counters["faults_per_iteration"] =
        benchmark::Counter(static_cast<double>(bench::processMinorFaults() - faultsBefore_),
                           benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::int64_t faultsBefore_;
};

void traverse(benchmark::State& state, bench::Kernel kernel, Row* rows) {
  const Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(rows));
    benchmark::ClobberMemory();
  }
}

// The page size a written Matrix really got, in the benchmark's label: where the kernel gives
// no huge pages, the "huge" figures are 4 KiB ones, and the label says so.
std::string pagesLabel(Pages pages) {
  const double share = bench::writtenMatrix(pages).hugePageShare();
  return std::to_string(std::lround(share * 100)) + "% on 2 MiB pages";
}

void onWritten(benchmark::State& state, bench::Kernel kernel, Pages pages) {
  Row* rows = bench::writtenMatrix(pages).rows();
  state.SetLabel(pagesLabel(pages));
  state.counters["huge_page_share"] = bench::writtenMatrix(pages).hugePageShare();
  traverse(state, kernel, rows);
}

void BM_rowSumZero(benchmark::State& state) { traverse(state, rowSum, bench::zeroPageMatrix()); }
void BM_colSumZero(benchmark::State& state) { traverse(state, colSum, bench::zeroPageMatrix()); }
void BM_rowSum(benchmark::State& state, Pages pages) { onWritten(state, rowSum, pages); }
void BM_colSum(benchmark::State& state, Pages pages) { onWritten(state, colSum, pages); }
void BM_read16(benchmark::State& state, Pages pages) {
  onWritten(state, bench::sse2Read().read, pages);
}

// The widest loads the CPU has, on 2 MiB pages: one core's best read rate, not the memory's.
void BM_readWidest(benchmark::State& state) {
  Row* rows = bench::writtenMatrix(Pages::huge).rows();
  state.SetLabel(bench::widestRead().loads + " loads, " + pagesLabel(Pages::huge));
  state.counters["huge_page_share"] = bench::writtenMatrix(Pages::huge).hugePageShare();
  traverse(state, bench::widestRead().read, rows);
}

// What a run of colsum pays before its pass can read anything: a fresh zero-filled region of
// the Matrix's size, one read per page in address order (each a fault that maps the zero page),
// and its unmapping at the end. colsum takes the same faults in column order, which the report's
// breakdown measures; this is their price alone.
void BM_firstTouch(benchmark::State& state) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  state.SetLabel("one read a page, in address order");
  const Counted counted(state);
  for (auto _ : state) {
    void* region =
        ::mmap(nullptr, bench::matrixBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    ::madvise(region, bench::matrixBytes, MADV_NOHUGEPAGE);
    const auto* bytes = static_cast<const volatile unsigned char*>(region);
    for (std::size_t offset = 0; offset < bench::matrixBytes; offset += page) {
      unsigned char byte = bytes[offset];
      benchmark::DoNotOptimize(byte);
    }
    ::munmap(region, bench::matrixBytes);
  }
}

void inMilliseconds(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  inMilliseconds(benchmark::RegisterBenchmark("BM_rowSum/zero", BM_rowSumZero));
  inMilliseconds(benchmark::RegisterBenchmark("BM_colSum/zero", BM_colSumZero));
  inMilliseconds(benchmark::RegisterBenchmark("BM_rowSum/written", BM_rowSum, Pages::small));
  inMilliseconds(benchmark::RegisterBenchmark("BM_colSum/written", BM_colSum, Pages::small));
  inMilliseconds(benchmark::RegisterBenchmark("BM_read16/written", BM_read16, Pages::small));
  inMilliseconds(
      benchmark::RegisterBenchmark("BM_rowSum/written_huge_pages", BM_rowSum, Pages::huge));
  inMilliseconds(
      benchmark::RegisterBenchmark("BM_colSum/written_huge_pages", BM_colSum, Pages::huge));
  inMilliseconds(
      benchmark::RegisterBenchmark("BM_read16/written_huge_pages", BM_read16, Pages::huge));
  inMilliseconds(benchmark::RegisterBenchmark("BM_readWidest", BM_readWidest));
  inMilliseconds(benchmark::RegisterBenchmark("BM_firstTouch", BM_firstTouch));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
