#pragma once

// Memory for the benchmarks: the programs' Matrix on the kernel's zero page, Matrices of the
// same size written with random contents on 4 KiB or on 2 MiB pages, and the machine's read
// loops over them. None of it is in the programs, whose build is fixed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "col.hpp"

namespace bench {

using Row = int[matrixCols];  // a row of the kernels' Matrix type
using Kernel = int (*)(Row*);

inline constexpr std::size_t matrixBytes = sizeof(myArray);
inline constexpr std::size_t elementCount = std::size_t{matrixRows} * matrixCols;

enum class Pages { small, huge };  // 4 KiB pages, or 2 MiB transparent huge pages

// A Matrix-sized region of its own mapping, every byte written before it is handed out.
class WrittenMatrix {
 public:
  explicit WrittenMatrix(Pages pages);
  WrittenMatrix(const WrittenMatrix&) = delete;
  WrittenMatrix& operator=(const WrittenMatrix&) = delete;
  WrittenMatrix(WrittenMatrix&&) = delete;
  WrittenMatrix& operator=(WrittenMatrix&&) = delete;
  ~WrittenMatrix();

  [[nodiscard]] Row* rows() const { return rows_; }
  // The share of the region that the kernel backs with 2 MiB pages, as it reports it.
  [[nodiscard]] double hugePageShare() const;

 private:
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  Row* rows_ = nullptr;
};

// One Matrix of each page size for the whole process: 480 MB each is too much to make twice.
WrittenMatrix& writtenMatrix(Pages pages);

// myArray after one read: every page mapped to the kernel's one zero page.
Row* zeroPageMatrix();

// A loop that reads every byte of a Matrix in storage order, as fast as its loads allow.
struct ReadLoop {
  std::string loads;  // "SSE2", "AVX2" or "AVX-512"
  int bytesPerLoad;
  Kernel read;
};

// 16-byte loads: as wide as the programs' own, baseline x86-64.
const ReadLoop& sse2Read();
// The widest loads this CPU has, chosen when the process runs.
const ReadLoop& widestRead();

}  // namespace bench
