# cmake -DBENCH=... -P check_bench_runs.cmake
cmake_minimum_required(VERSION 3.25)
# Runs every benchmark once with a tiny minimum time and fails unless each named one reported
# its bytes per second, nanoseconds per element and faults per iteration.
execute_process(COMMAND "${BENCH}" --benchmark_min_time=0.001 --benchmark_format=json
  OUTPUT_VARIABLE report RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${BENCH} failed: ${failed}")
endif()

string(JSON count LENGTH "${report}" benchmarks)
set(expected BM_rowSum/zero BM_colSum/zero BM_rowSum/written BM_colSum/written BM_read16/written
             BM_rowSum/written_huge_pages BM_colSum/written_huge_pages BM_read16/written_huge_pages
             BM_readWidest BM_firstTouch)
set(seen "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${report}" benchmarks ${index} name)
  string(JSON error ERROR_VARIABLE no_error GET "${report}" benchmarks ${index} error_occurred)
  if(error STREQUAL "ON" OR error STREQUAL "true")
    message(FATAL_ERROR "${name} reported an error")
  endif()
  foreach(counter bytes_per_second ns_per_element faults_per_iteration)
    string(JSON value ERROR_VARIABLE missing GET "${report}" benchmarks ${index} ${counter})
    if(missing)
      message(FATAL_ERROR "${name} reported no ${counter}")
    endif()
    # Reads of pages already mapped fault no more; a fresh region faults on every page.
    if(counter STREQUAL "faults_per_iteration" AND NOT name STREQUAL "BM_firstTouch")
      continue()
    endif()
    if(NOT value GREATER 0)
      message(FATAL_ERROR "${name}: ${counter} is ${value}, not positive")
    endif()
  endforeach()
  list(APPEND seen "${name}")
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST seen)
    message(FATAL_ERROR "${name} did not run; ran: ${seen}")
  endif()
endforeach()
message(STATUS "ran: ${seen}")
