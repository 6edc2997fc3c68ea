// Runs one kernel of a matrix program's own compiled object over myArray and prints the sum:
// `kernel_runner rowSum` or `kernel_runner colSum`. The programs themselves only ever run
// colSum; this lets a tool watch rowSum as the program's build compiled it.

#include <cstdio>
#include <string_view>

#include "col.hpp"

int main(int argc, char** argv) {
  const std::string_view kernel = argc == 2 ? argv[1] : "";  // NOLINT(*-pointer-arithmetic)
  const auto run = kernel == "rowSum" ? &rowSum : kernel == "colSum" ? &colSum : nullptr;
  if (run == nullptr) {
    std::fputs("usage: kernel_runner rowSum|colSum\n", stderr);
    return 2;
  }
  std::printf("%d\n", run(myArray));  // NOLINT(*-vararg,*-array-to-pointer-decay): as colsum
  return 0;
}
