# cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DPROGRAMS=a|b -DSUFFIX=.exe -DEMULATOR=w|x
#       -DEOL=LF|CRLF -DDOCS=share/doc/x/README.md|... -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix and runs the installed programs from there, each in
# an empty folder: their exact console lines, and vecdemo's 40 bytes.
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(EOL STREQUAL "CRLF")
  set(eol "\r\n")
else()
  set(eol "\n")
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  OUTPUT_VARIABLE installed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed:\n${installed}")
endif()

set(expected_vecdemo "vecLen = 10${eol}vec1 = 9 3 7 8 8 6 8 2 2 5 ${eol}")
set(expected_colsum "0\n")
set(expected_colsum_fastmath "0\n")
# Ten 4-byte little-endian integers: 9 3 7 8 8 6 8 2 2 5.
set(dump_hex "09000000030000000700000008000000080000000600000008000000020000000200000005000000")

foreach(program IN LISTS programs)
  set(work "${PREFIX}/run/${program}")
  file(MAKE_DIRECTORY "${work}")
  # Compared as bytes, through files: execute_process's capture and file(READ) as text both
  # drop the CR of a CR LF.
  execute_process(COMMAND ${emulator} "${PREFIX}/${BINDIR}/${program}${SUFFIX}"
    WORKING_DIRECTORY "${work}" OUTPUT_FILE "${PREFIX}/run/${program}.out"
    ERROR_FILE "${PREFIX}/run/${program}.err" RESULT_VARIABLE status)
  file(READ "${PREFIX}/run/${program}.out" out HEX)
  file(READ "${PREFIX}/run/${program}.err" err HEX)
  string(HEX "${expected_${program}}" expected)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
    message(FATAL_ERROR "installed ${program}: status ${status}, printed (hex) [${out}], "
      "on standard error [${err}]; expected status 0 and [${expected}]")
  endif()
  if(program STREQUAL "vecdemo")
    file(READ "${work}/vecWrite.bin" dump HEX)
    if(NOT dump STREQUAL dump_hex)
      message(FATAL_ERROR "installed vecdemo dumped ${dump}, not ${dump_hex}")
    endif()
  endif()
  message(STATUS "installed ${program}: right output")
endforeach()

string(REPLACE "|" ";" docs "${DOCS}")
foreach(doc IN LISTS docs)
  if(NOT EXISTS "${PREFIX}/${doc}")
    message(FATAL_ERROR "not installed: ${doc}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
