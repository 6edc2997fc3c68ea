#pragma once

#include <vector>

// Writes "<label> = " and every element followed by one blank to std::cout, then std::endl.
// The vector is taken by value: the listing works on its own copy.
void printVec(std::vector<int> vec, const char* label);
