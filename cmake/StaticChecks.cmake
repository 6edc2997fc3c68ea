# Formatting, clang-tidy and cppcheck over every C++ source of the project, as CTest tests.
# Each tool is required: a configuration that asks for the checks cannot pass without them.
# Under Clang, the Clang tools of the compiler's own version come first, so that each Clang
# preset checks with its own release of them.
set(clang_tools_suffix "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  set(clang_tools_suffix "-${clang_major}")
endif()
find_program(CLANG_FORMAT NAMES clang-format${clang_tools_suffix} clang-format REQUIRED)
find_program(CLANG_TIDY NAMES clang-tidy${clang_tools_suffix} clang-tidy REQUIRED)
find_program(RUN_CLANG_TIDY NAMES run-clang-tidy${clang_tools_suffix} run-clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)

if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
  message(FATAL_ERROR "PROJECT_STATIC_CHECKS reads the compile database: set CMAKE_EXPORT_COMPILE_COMMANDS")
endif()
file(GLOB_RECURSE project_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/vecdemo/*.[ch]pp" "${PROJECT_SOURCE_DIR}/colsum/*.[ch]pp"
  "${PROJECT_SOURCE_DIR}/tests/*.[ch]pp" "${PROJECT_SOURCE_DIR}/bench/*.[ch]pp")

add_test(NAME clang_format COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${project_sources})

# Every translation unit of the compile database that is the project's own.
add_test(NAME clang_tidy
  COMMAND "${RUN_CLANG_TIDY}" -quiet -clang-tidy-binary "${CLANG_TIDY}" -p "${PROJECT_BINARY_DIR}"
          "^${PROJECT_SOURCE_DIR}/(vecdemo|colsum|tests|bench)/")

add_test(NAME cppcheck
  COMMAND "${CPPCHECK}" "--project=${PROJECT_BINARY_DIR}/compile_commands.json"
          --library=googletest --enable=warning,style,performance,portability --inline-suppr
          --suppress=missingIncludeSystem --suppress=normalCheckLevelMaxBranches
          # printVec takes the vector by value and lists its own copy.
          "--suppress=passedByValue:${PROJECT_SOURCE_DIR}/vecdemo/print_vec.cpp"
          # The read loops are Kernels, whose type is the kernels': they take Row*.
          "--suppress=constParameterPointer:${PROJECT_SOURCE_DIR}/bench/memory.cpp"
          --error-exitcode=1 --quiet
          "-i${PROJECT_BINARY_DIR}")
