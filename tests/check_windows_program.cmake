# cmake -DOBJDUMP=... -DPROGRAM=... -P check_windows_program.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless PROGRAM is a PE32 console program for Intel 80386, for Windows Vista (subsystem
# version 6.0) or later, terminal-server aware, that imports nothing but Windows system DLLs
# and the C runtime, so that it starts on a stock Windows.
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()

foreach(expected "file format pei-i386" "Magic[ \t]+010b" "Subsystem[ \t]+00000003"
    "MajorSubsystemVersion[ \t]+6\n" "MinorSubsystemVersion[ \t]+0\n" "TERMINAL_SERVICE_AWARE")
  if(NOT headers MATCHES "${expected}")
    message(FATAL_ERROR "${PROGRAM}: no '${expected}' in its headers:\n${headers}")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM} imports no DLL at all:\n${headers}")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which a stock Windows does not have")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
