# Formatting, clang-tidy and cppcheck over every C++ source of the project, as CTest tests.
# Each tool is required: a configuration that asks for the checks cannot pass without them.
find_program(CLANG_FORMAT clang-format REQUIRED)
find_program(RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14 REQUIRED)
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
  COMMAND "${RUN_CLANG_TIDY}" -quiet -p "${PROJECT_BINARY_DIR}"
          "^${PROJECT_SOURCE_DIR}/(vecdemo|colsum|tests|bench)/")

add_test(NAME cppcheck
  COMMAND "${CPPCHECK}" "--project=${PROJECT_BINARY_DIR}/compile_commands.json"
          --library=googletest --enable=warning,style,performance,portability --inline-suppr
          --suppress=missingIncludeSystem --error-exitcode=1 --quiet
          "-i${PROJECT_BINARY_DIR}")
