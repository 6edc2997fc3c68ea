#pragma once

// The Matrix: 4000 rows of 30000 ints, stored row after row, handed to the kernels as a pointer
// to its first row.
inline constexpr int matrixRows = 4000;
inline constexpr int matrixCols = 30000;

// Zero-initialised static storage that nothing writes. External linkage keeps a compiler from
// proving it zero and folding the traversal away.
extern int myArray[matrixRows][matrixCols];

// Both return the sum of every element, wrapped modulo 2^32 and read as a signed int.
int rowSum(int (*matrix)[matrixCols]);  // along each row, then the next row
int colSum(int (*matrix)[matrixCols]);  // down each column, then the next column
