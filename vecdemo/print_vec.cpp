/*
 * Streams the line piece by piece to std::cout and flushes last.
 */
#include "print_vec.hpp"

#include <iostream>

void printVec(std::vector<int> vec, const char* label) {
  std::cout << label << " = ";
  for (const int element : vec) {
    std::cout << element << ' ';
  }
  std::cout << std::endl;
}
