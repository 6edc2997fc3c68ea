#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "print_vec.hpp"

// The dump is the elements' in-memory bytes, so it is only the documented format where an int
// is 4 bytes, little-endian.
static_assert(sizeof(int) == 4 && std::endian::native == std::endian::little);

namespace {

// One line on standard error: what failed and the system's reason for it.
void reportFailure(const char* what, int error) {
  std::cerr << "vecdemo: " << what << ": " << (error != 0 ? std::strerror(error) : "unknown error")
            << '\n';
}

}  // namespace

int main() {
#ifdef SIGPIPE
  // A reader that has gone must not take the dump with it: a write to a closed pipe then fails
  // with EPIPE like any other failing standard output, instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::array sample{9, 3, 7, 8, 8, 6, 8, 2, 2, 5};
  const int vecLen = 10;
  int status = EXIT_SUCCESS;

  errno = 0;
  std::cout << "vecLen = " << vecLen << std::endl;
  const std::vector<int> vec1(sample.begin(), sample.begin() + vecLen);
  printVec(vec1, "vec1");
  if (!std::cout) {
    // The dump does not depend on the console, so it is still written.
    reportFailure("cannot write to standard output", errno);
    status = EXIT_FAILURE;
  }

  std::FILE* dump = std::fopen("vecWrite.bin", "wb");
  if (dump == nullptr) {
    reportFailure("cannot open vecWrite.bin", errno);
    return EXIT_FAILURE;
  }
  if (std::fwrite(vec1.data(), sizeof(int), vec1.size(), dump) != vec1.size()) {
    reportFailure("cannot write vecWrite.bin", errno);
    std::fclose(dump);
    return EXIT_FAILURE;
  }
  // Closing flushes the buffered block, so a full device shows up here.
  if (std::fclose(dump) != 0) {
    reportFailure("cannot close vecWrite.bin", errno);
    return EXIT_FAILURE;
  }
  return status;
}
