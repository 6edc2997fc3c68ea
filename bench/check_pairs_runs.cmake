# cmake -DPAIRS=... -DOUT=... -P check_pairs_runs.cmake
cmake_minimum_required(VERSION 3.25)
# Runs the paired passes over two rounds and fails unless every ratio of the report came out a
# positive number with its quartiles in order.
execute_process(COMMAND "${PAIRS}" --seconds-per-ratio 0 --max-rounds 2 --out "${OUT}"
  RESULT_VARIABLE failed
  ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "${PAIRS} failed: ${failed}\n${log}")
endif()
file(READ "${OUT}" report)
file(REMOVE "${OUT}")
foreach(name colsum_over_rowsum_zero colsum_over_rowsum_written
             colsum_over_rowsum_written_huge_pages rowsum_written_over_read_limit)
  foreach(field q1 median q3)
    string(JSON ${field} ERROR_VARIABLE missing GET "${report}" ratios ${name} ${field})
    if(missing)
      message(FATAL_ERROR "no ${field} for ${name}:\n${report}")
    endif()
  endforeach()
  if(NOT median GREATER 0 OR q1 GREATER median OR median GREATER q3)
    message(FATAL_ERROR "${name}: q1 ${q1}, median ${median}, q3 ${q3}")
  endif()
endforeach()
message(STATUS "measured: ${report}")
