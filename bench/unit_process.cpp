// The whole-process costs of a run of colsum, apart from its traversal: built on colsum's own
// compiled object (its myArray, its weak main overridden here) and linked as colsum is, so
// that it starts, maps and exits as colsum does.
//   unit_process empty   returns at once: start-up and exit with the Matrix untouched.
//   unit_process pages   first reads one int of each page of myArray, in address order, then
//                        prints that loop's thread CPU time in milliseconds: what the whole
//                        process spent beyond it is start-up and exit with the 117,188
//                        zero-page mappings of a run of colsum to tear down.

#include <cstdio>
#include <cstring>
#include <ctime>

#include "col.hpp"

namespace {

double threadMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return (static_cast<double>(now.tv_sec) * 1e3) + (static_cast<double>(now.tv_nsec) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "empty") == 0) {  // NOLINT(*-pointer-arithmetic)
    return 0;
  }
  if (argc != 2 || std::strcmp(argv[1], "pages") != 0) {  // NOLINT(*-pointer-arithmetic)
    std::fputs("usage: unit_process empty|pages\n", stderr);
    return 2;
  }
  constexpr int intsPerPage = 4096 / int{sizeof(int)};
  const volatile int* element = &myArray[0][0];
  const double before = threadMilliseconds();
  unsigned sum = 0;
  for (long index = 0; index < long{matrixRows} * matrixCols; index += intsPerPage) {
    sum += static_cast<unsigned>(element[index]);  // NOLINT(*-pointer-arithmetic)
  }
  const double after = threadMilliseconds();
  // NOLINTNEXTLINE(*-vararg): one line of JSON for the report
  std::printf(R"({"touch_ms": %.6f, "sum": %u})"
              "\n",
              after - before, sum);
  return 0;
}
