# cmake -DPAIRS=... -DOUT=... -P check_pairs_runs.cmake
cmake_minimum_required(VERSION 3.25)
# Runs the paired passes over two rounds and fails unless every ratio of the report wrote both
# sides' seconds, round for round, each a positive number.
execute_process(COMMAND "${PAIRS}" --seconds-per-ratio 0 --max-rounds 2 --out "${OUT}"
  RESULT_VARIABLE failed
  ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "${PAIRS} failed: ${failed}\n${log}")
endif()
file(READ "${OUT}" report)
file(REMOVE "${OUT}")
foreach(name colsum_over_rowsum_zero colsum_over_rowsum_written
             colsum_over_rowsum_written_huge_pages colsum_written_small_over_huge_pages
             colsum_zero_over_written rowsum_written_over_widest_read rowsum_written_over_read16
             read16_small_over_huge_pages read16_over_widest_read)
  foreach(side numerator_seconds denominator_seconds)
    string(JSON rounds ERROR_VARIABLE missing LENGTH "${report}" ratios ${name} ${side})
    if(missing OR NOT rounds EQUAL 2)
      message(FATAL_ERROR "${name}: ${side} has ${rounds} rounds, not 2:\n${report}")
    endif()
    foreach(round 0 1)
      string(JSON seconds GET "${report}" ratios ${name} ${side} ${round})
      if(NOT seconds GREATER 0)
        message(FATAL_ERROR "${name}: ${side}[${round}] is ${seconds}")
      endif()
    endforeach()
  endforeach()
endforeach()
message(STATUS "measured: ${report}")
