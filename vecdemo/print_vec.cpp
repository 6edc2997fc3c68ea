#include "print_vec.hpp"

#include <iostream>

// NOLINTNEXTLINE(performance-unnecessary-value-param): the listing works on its own copy
void printVec(std::vector<int> vec, const char* label) {
  std::cout << label << " = ";
  for (const int element : vec) {
    std::cout << element << ' ';
  }
  std::cout << std::endl;
}
