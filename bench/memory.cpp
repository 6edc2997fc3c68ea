#include "memory.hpp"

#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <numeric>
#include <random>
#include <span>
#include <sstream>
#include <system_error>

namespace bench {
namespace {

constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

// The sum of a vector register's 32-bit lanes, wrapping as the kernels' sums do.
template <std::size_t lanes>
int foldLanes(const std::array<std::uint32_t, lanes>& parts) {
  return static_cast<int>(std::accumulate(parts.begin(), parts.end(), std::uint32_t{0}));
}

constexpr std::size_t sumCount = 8;

// Eight independent sums held in registers, so that neither the additions nor one dependency
// chain holds the loads back.
int readSse2(Row* rows) {
  const auto* v = reinterpret_cast<const __m128i*>(std::data(*rows));
  const auto* const end = v + (matrixBytes / sizeof(__m128i));
  __m128i sums[sumCount]{};  // a plain array: __m*i loses its attributes as a template argument
  for (; v != end; v += sumCount) {
    for (std::size_t i = 0; i < sumCount; ++i) {
      sums[i] = _mm_add_epi32(sums[i], _mm_load_si128(v + i));
    }
  }
  __m128i total = _mm_setzero_si128();
  for (const __m128i sum : sums) {
    total = _mm_add_epi32(total, sum);
  }
  std::array<std::uint32_t, 4> parts{};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(parts.data()), total);
  return foldLanes(parts);
}

__attribute__((target("avx2"))) int readAvx2(Row* rows) {
  const auto* v = reinterpret_cast<const __m256i*>(std::data(*rows));
  const auto* const end = v + (matrixBytes / sizeof(__m256i));
  __m256i sums[sumCount]{};  // a plain array: __m*i loses its attributes as a template argument
  for (; v != end; v += sumCount) {
    for (std::size_t i = 0; i < sumCount; ++i) {
      sums[i] = _mm256_add_epi32(sums[i], _mm256_load_si256(v + i));
    }
  }
  __m256i total = _mm256_setzero_si256();
  for (const __m256i sum : sums) {
    total = _mm256_add_epi32(total, sum);
  }
  std::array<std::uint32_t, 8> parts{};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(parts.data()), total);
  return foldLanes(parts);
}

__attribute__((target("avx512f"))) int readAvx512(Row* rows) {
  const auto* v = reinterpret_cast<const __m512i*>(std::data(*rows));
  const auto* const end = v + (matrixBytes / sizeof(__m512i));
  __m512i sums[sumCount]{};  // a plain array: __m*i loses its attributes as a template argument
  for (; v != end; v += sumCount) {
    for (std::size_t i = 0; i < sumCount; ++i) {
      sums[i] = _mm512_add_epi32(sums[i], _mm512_load_si512(v + i));
    }
  }
  __m512i total = _mm512_setzero_si512();
  for (const __m512i sum : sums) {
    total = _mm512_add_epi32(total, sum);
  }
  std::array<std::uint32_t, 16> parts{};
  _mm512_storeu_si512(parts.data(), total);
  return foldLanes(parts);
}

// Every read loop takes 8 loads a step: the Matrix must be a whole number of steps.
static_assert(matrixBytes % (sumCount * 64) == 0);

}  // namespace

WrittenMatrix::WrittenMatrix(Pages pages) : mappingBytes_(matrixBytes + hugePageBytes) {
  mapping_ =
      ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "mmap of a Matrix");
  }
  // Aligned to 2 MiB either way, so that the two differ only in the pages behind them.
  const auto address = reinterpret_cast<std::uintptr_t>(mapping_);
  const std::uintptr_t skip = ((address + hugePageBytes - 1) & ~(hugePageBytes - 1)) - address;
  rows_ = reinterpret_cast<Row*>(static_cast<char*>(mapping_) + skip);
  ::madvise(rows_, matrixBytes, pages == Pages::huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  const std::span<int> elements(std::data(*rows_), elementCount);
  // Knuth's 64-bit linear congruential generator, its high half: random enough that no two
  // pages are alike, and cheap enough that a process writes its two Matrices in a second.
  std::linear_congruential_engine<std::uint64_t, 6364136223846793005U, 1442695040888963407U, 0>
      generator(20261220);
  std::ranges::generate(elements, [&] { return static_cast<int>(generator() >> 32U); });
}

WrittenMatrix::~WrittenMatrix() { ::munmap(mapping_, mappingBytes_); }

double WrittenMatrix::hugePageShare() const {
  // Each mapping's entry in smaps: its address range, then its fields, "AnonHugePages: N kB"
  // among them. madvise may have split the region's mapping, so every entry inside it counts.
  std::ifstream smaps("/proc/self/smaps");
  const auto first = reinterpret_cast<std::uintptr_t>(rows_);
  const std::uintptr_t last = first + matrixBytes;
  bool inRegion = false;
  double hugeBytes = 0;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inRegion = from < last && to > first;
    } else if (inRegion && line.starts_with("AnonHugePages:")) {
      std::istringstream value(line.substr(line.find(':') + 1));
      double kib = 0;
      value >> kib;
      hugeBytes += kib * 1024;
    }
  }
  return hugeBytes / static_cast<double>(matrixBytes);
}

WrittenMatrix& writtenMatrix(Pages pages) {
  if (pages == Pages::huge) {
    static WrittenMatrix huge(Pages::huge);
    return huge;
  }
  static WrittenMatrix small(Pages::small);
  return small;
}

Row* zeroPageMatrix() {
  Row* const rows = myArray;
  static const int mapped = rowSum(rows);
  static_cast<void>(mapped);
  return rows;
}

const ReadLoop& sse2Read() {
  static const ReadLoop loop{.loads = "SSE2", .bytesPerLoad = 16, .read = readSse2};
  return loop;
}

const ReadLoop& widestRead() {
  static const ReadLoop loop = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
      return ReadLoop{.loads = "AVX-512", .bytesPerLoad = 64, .read = readAvx512};
    }
    if (__builtin_cpu_supports("avx2")) {
      return ReadLoop{.loads = "AVX2", .bytesPerLoad = 32, .read = readAvx2};
    }
    return sse2Read();
  }();
  return loop;
}

}  // namespace bench
