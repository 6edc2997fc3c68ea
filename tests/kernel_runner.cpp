// Runs one kernel of a matrix program's own compiled object over myArray and prints the sum:
// `kernel_runner rowSum` or `kernel_runner colSum`. The programs themselves only ever run
// colSum; this lets a tool watch rowSum as the program's build compiled it.

#include <cstdio>
#include <string_view>

#include "col.hpp"

namespace {

int printed(int sum) {
  std::printf("%d\n", sum);  // NOLINT(*-vararg): printed as colsum prints it
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view kernel = argc == 2 ? argv[1] : "";  // NOLINT(*-pointer-arithmetic)
  // NOLINTBEGIN(*-array-to-pointer-decay): the kernels take the Matrix as a pointer to rows
  if (kernel == "rowSum") {
    return printed(rowSum(myArray));
  }
  if (kernel == "colSum") {
    return printed(colSum(myArray));
  }
  // NOLINTEND(*-array-to-pointer-decay)
  std::fputs("usage: kernel_runner rowSum|colSum\n", stderr);
  return 2;
}
