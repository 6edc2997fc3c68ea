// What memory access order costs: rowSum and colSum, as compiled into colsum, on the untouched
// zero-page Matrix and on one whose every page is written, beside the machine's limits.

#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <span>

#include "col.hpp"

namespace {

using Row = int[matrixCols];  // a row of the kernels' Matrix type
using Kernel = int (*)(Row*);
constexpr std::int64_t matrixBytes = sizeof(myArray);
constexpr std::int64_t elementCount = std::int64_t{matrixRows} * matrixCols;

std::int64_t minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The counters every benchmark reports: bytes per second, nanoseconds per element and minor
// page faults per iteration.
class Counted {
 public:
  explicit Counted(benchmark::State& state) : state_(state), faultsBefore_(minorFaults()) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted(Counted&&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() {
    state_.SetBytesProcessed(state_.iterations() * matrixBytes);
    // elements per nanosecond, inverted: nanoseconds per element
    state_.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(elementCount) / 1e9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state_.counters["faults_per_iteration"] = benchmark::Counter(
        static_cast<double>(minorFaults() - faultsBefore_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  std::int64_t faultsBefore_;
};

// myArray once read: every page mapped to the kernel's one zero page. Reading it again costs
// TLB misses, not memory traffic.
Row* zeroPageMatrix() {
  Row* const rows = myArray;
  static bool mapped = [rows] {
    benchmark::DoNotOptimize(rowSum(rows));
    return true;
  }();
  benchmark::DoNotOptimize(mapped);
  return rows;
}

// A heap Matrix of random contents: every page written, so a pass reads real memory.
Row* writtenMatrix() {
  static const std::unique_ptr<Row[]> matrix = [] {
    auto rows = std::make_unique<Row[]>(matrixRows);
    std::span<int> elements(std::data(rows[0]), static_cast<std::size_t>(elementCount));
    std::mt19937 generator(20261220);
    std::uniform_int_distribution<int> any;
    std::ranges::generate(elements, [&] { return any(generator); });
    return rows;
  }();
  return matrix.get();
}

void traverse(benchmark::State& state, Kernel kernel, Row* (*matrix)()) {
  Row* rows = matrix();
  const Counted counted(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(kernel(rows));
    benchmark::ClobberMemory();
  }
}

void BM_rowSum(benchmark::State& state, Row* (*matrix)()) { traverse(state, rowSum, matrix); }
void BM_colSum(benchmark::State& state, Row* (*matrix)()) { traverse(state, colSum, matrix); }

// The read limit: the same bytes in storage order, 16-byte aligned loads into eight independent
// sums held in registers, so that neither the additions nor one dependency chain holds the
// loads back.
std::uint32_t readAll(const int* data, std::int64_t count) {
  constexpr std::size_t lanes = 4;
  constexpr std::size_t perBlock = 8;
  const auto* vectors = reinterpret_cast<const __m128i*>(data);
  const auto blocks = static_cast<std::size_t>(count) / (lanes * perBlock);
  __m128i s0 = _mm_setzero_si128();
  __m128i s1 = s0;
  __m128i s2 = s0;
  __m128i s3 = s0;
  __m128i s4 = s0;
  __m128i s5 = s0;
  __m128i s6 = s0;
  __m128i s7 = s0;
  for (const __m128i* v = vectors; v != vectors + blocks * perBlock; v += perBlock) {
    s0 = _mm_add_epi32(s0, _mm_load_si128(v));
    s1 = _mm_add_epi32(s1, _mm_load_si128(v + 1));
    s2 = _mm_add_epi32(s2, _mm_load_si128(v + 2));
    s3 = _mm_add_epi32(s3, _mm_load_si128(v + 3));
    s4 = _mm_add_epi32(s4, _mm_load_si128(v + 4));
    s5 = _mm_add_epi32(s5, _mm_load_si128(v + 5));
    s6 = _mm_add_epi32(s6, _mm_load_si128(v + 6));
    s7 = _mm_add_epi32(s7, _mm_load_si128(v + 7));
  }
  const __m128i total = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(s0, s1), _mm_add_epi32(s2, s3)),
                                      _mm_add_epi32(_mm_add_epi32(s4, s5), _mm_add_epi32(s6, s7)));
  std::array<std::uint32_t, lanes> parts{};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(parts.data()), total);
  return std::accumulate(parts.begin(), parts.end(), std::uint32_t{0});
}

// cppcheck-suppress constParameterCallback ; it is called as a Kernel, which takes Row*
int readMatrix(Row* rows) { return static_cast<int>(readAll(std::data(*rows), elementCount)); }

void BM_sequentialRead(benchmark::State& state) { traverse(state, readMatrix, writtenMatrix); }

// What a run of colsum pays before its pass can read anything: a fresh zero-filled region of
// the Matrix's size, one read per page (each a fault that maps the zero page), and its unmapping
// at the end.
void BM_firstTouch(benchmark::State& state) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto bytes = static_cast<std::size_t>(matrixBytes);
  const Counted counted(state);
  for (auto _ : state) {
    void* region = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    const auto* bytesOfRegion = static_cast<const volatile unsigned char*>(region);
    for (std::size_t offset = 0; offset < bytes; offset += page) {
      unsigned char byte = bytesOfRegion[offset];
      benchmark::DoNotOptimize(byte);
    }
    munmap(region, bytes);
  }
}

void inMilliseconds(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  inMilliseconds(benchmark::RegisterBenchmark("BM_rowSum/zero", BM_rowSum, zeroPageMatrix));
  inMilliseconds(benchmark::RegisterBenchmark("BM_colSum/zero", BM_colSum, zeroPageMatrix));
  inMilliseconds(benchmark::RegisterBenchmark("BM_rowSum/written", BM_rowSum, writtenMatrix));
  inMilliseconds(benchmark::RegisterBenchmark("BM_colSum/written", BM_colSum, writtenMatrix));
  inMilliseconds(benchmark::RegisterBenchmark("BM_sequentialRead", BM_sequentialRead));
  inMilliseconds(benchmark::RegisterBenchmark("BM_firstTouch", BM_firstTouch));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
