# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPROGRAMS=a|b -DSUFFIX=.exe -DSETTINGS=-Dx=y|...
#       [-DSECOND_SETTINGS=-Dx=z|...] -P check_reproducible.cmake
# SECOND_SETTINGS: added to the second build's only, for the check's own test, which gives the
# two builds different flags and must see them differ.
cmake_minimum_required(VERSION 3.25)
# Configures and builds the delivered programs twice, in two fresh folders at different
# depths, with the configuration under test, and fails unless both builds give the same bytes.
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" settings "${SETTINGS}")
string(REPLACE "|" ";" second_settings "${SECOND_SETTINGS}")
set(first "${WORK_DIR}/first")
set(second "${WORK_DIR}/second/at/another/depth")
file(REMOVE_RECURSE "${WORK_DIR}")

foreach(build IN ITEMS "${first}" "${second}")
  set(extra "")
  if(build STREQUAL second)
    set(extra ${second_settings})
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G Ninja -DBUILD_TESTING=OFF
            ${settings} ${extra}
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target ${programs}
      OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "building in ${build} failed:\n${log}")
  endif()
endforeach()

foreach(program IN LISTS programs)
  file(SHA256 "${first}/${program}${SUFFIX}" first_sum)
  file(SHA256 "${second}/${program}${SUFFIX}" second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "${program}${SUFFIX} differs between two builds:\n"
      "  ${first_sum} ${first}\n  ${second_sum} ${second}")
  endif()
  message(STATUS "${program}${SUFFIX}: the same bytes from both builds (sha256 ${first_sum})")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
