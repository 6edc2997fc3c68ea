# The two builds of colsum/col.cpp. What the programs measure depends on how the traversal is
# compiled, so every flag that decides it is stated here, once, on the targets below.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-loop-interchange have_no_loop_interchange)
if(NOT have_no_loop_interchange)
  check_cxx_compiler_flag("-mllvm -enable-loopinterchange=false" have_llvm_loop_interchange_option)
  # Clang before 15 takes the option once only, so one already in the flags cannot be overridden.
  if(NOT have_llvm_loop_interchange_option AND CMAKE_CXX_FLAGS MATCHES "enable-loopinterchange")
    message(FATAL_ERROR "CMAKE_CXX_FLAGS sets -enable-loopinterchange, which turns colSum into "
      "row order, and ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} cannot take the "
      "option a second time to switch it off: leave it out of CMAKE_CXX_FLAGS")
  endif()
endif()

add_library(matrix_codegen INTERFACE)
target_compile_options(matrix_codegen INTERFACE
  # Optimised in every build type: an unoptimised traversal measures the compiler, not memory.
  -O2
  # Baseline x86-64: additions are 128-bit SSE2 with four 32-bit lanes, never AVX.
  -march=x86-64 -mtune=generic
  # Automatic vectorisation of every loop that pays, not only the cheapest ones -O2 takes.
  -ftree-vectorize
  # Loops start on 32-byte boundaries, so that where an object lands in a link cannot decide
  # whether a loop straddles an instruction fetch block: rowSum linked into the bench, otherwise
  # placed 8 bytes off, ran twice as slowly from cache as the same code in colsum.
  -falign-loops=32
  # Interchange turns colSum into row order: off through the driver's switch where it has one
  # (GCC), else through the optimiser's own option for the pass (Clang, whose driver has none).
  $<$<BOOL:${have_no_loop_interchange}>:-fno-loop-interchange>
  $<$<BOOL:${have_llvm_loop_interchange_option}>:SHELL:-mllvm -enable-loopinterchange=false>)

# Fast-math at link time, where the driver adds the toolchain's start-up object
# (crtfastmath.o) that sets flush-to-zero and denormals-are-zero in MXCSR before main; and
# fast-math mode, which is that start-up and fast-math at compile time.
add_library(fast_math_startup INTERFACE)
target_link_options(fast_math_startup INTERFACE -ffast-math)
add_library(fast_math_mode INTERFACE)
target_compile_options(fast_math_mode INTERFACE -ffast-math)
target_link_libraries(fast_math_mode INTERFACE fast_math_startup)

# add_matrix_program(NAME [FAST_MATH]): the program NAME from colsum/col.cpp, and NAME_kernels,
# the program's own compiled object with its main made weak, for tests to link against: the
# kernels they check are then the very code the program runs.
function(add_matrix_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FAST_MATH" "" "")
  set(mode matrix_codegen)
  if(arg_FAST_MATH)
    list(APPEND mode fast_math_mode)
  endif()

  add_library(${name}_code OBJECT "${PROJECT_SOURCE_DIR}/colsum/col.cpp")
  target_compile_features(${name}_code PRIVATE cxx_std_20)
  target_link_libraries(${name}_code PUBLIC ${mode})
  project_apply_defaults(${name}_code)

  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${name}_code)
  project_apply_defaults(${name})

  set(kernels "${CMAKE_CURRENT_BINARY_DIR}/${name}_kernels.o")
  add_custom_command(OUTPUT "${kernels}"
    COMMAND "${CMAKE_OBJCOPY}" --weaken-symbol=main $<TARGET_OBJECTS:${name}_code> "${kernels}"
    DEPENDS ${name}_code $<TARGET_OBJECTS:${name}_code>
    COMMENT "Weakening main in the object of ${name}"
    VERBATIM)
  add_custom_target(${name}_kernels_object DEPENDS "${kernels}")
  add_library(${name}_kernels OBJECT IMPORTED GLOBAL)
  set_target_properties(${name}_kernels PROPERTIES
    IMPORTED_OBJECTS "${kernels}"
    INTERFACE_INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/colsum"
    INTERFACE_LINK_LIBRARIES "${mode}")
  add_dependencies(${name}_kernels ${name}_kernels_object)
endfunction()

# add_matrix_variant(NAME ROWS r COLS c [MAIN_CALLS rowSum]): colsum's own sources with only the
# Matrix's row and column counts changed, or with main calling rowSum in place of colSum, built
# as colsum is. The bench predicts these from unit costs it measured on none of them, so each
# must be colsum in every other respect: the sources are copied from colsum/ at configure time
# and a substitution that no longer matches stops the configuration.
function(add_matrix_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ROWS;COLS;MAIN_CALLS" "")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_sources")
  file(READ "${PROJECT_SOURCE_DIR}/colsum/col.hpp" header)
  file(READ "${PROJECT_SOURCE_DIR}/colsum/col.cpp" source)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/colsum/col.hpp" "${PROJECT_SOURCE_DIR}/colsum/col.cpp")
  # replace(TEXT FROM TO): FROM in the sources' TEXT (header or source) made TO.
  macro(replace text from to)
    string(FIND "${${text}}" "${from}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "add_matrix_variant(${name}): colsum's sources no longer hold "
        "\"${from}\", which the variant replaces")
    endif()
    string(REPLACE "${from}" "${to}" ${text} "${${text}}")
  endmacro()
  if(DEFINED arg_ROWS)
    replace(header "matrixRows = 4000" "matrixRows = ${arg_ROWS}")
  endif()
  if(DEFINED arg_COLS)
    replace(header "matrixCols = 30000" "matrixCols = ${arg_COLS}")
  endif()
  if(DEFINED arg_MAIN_CALLS)
    replace(source "colSum(myArray)" "${arg_MAIN_CALLS}(myArray)")
  endif()
  file(CONFIGURE OUTPUT "${dir}/col.hpp" CONTENT "${header}" @ONLY)
  file(CONFIGURE OUTPUT "${dir}/col.cpp" CONTENT "${source}" @ONLY)
  add_executable(${name} "${dir}/col.cpp")
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_libraries(${name} PRIVATE matrix_codegen)
  project_apply_defaults(${name})
endfunction()
