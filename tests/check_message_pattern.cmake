# cmake -DTEXTS=a|b -DWORK_DIR=... -P check_message_pattern.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless each of TEXTS, raised as an error after a path of any length from 1 to 120
# characters, is found by its message_pattern() in what CMake prints: the tests that expect
# these texts then pass from a clone at any path.
include("${CMAKE_CURRENT_LIST_DIR}/message_pattern.cmake")
string(REPLACE "|" ";" texts "${TEXTS}")
set(script "${WORK_DIR}/raise_message.cmake")
file(WRITE "${script}" "message(FATAL_ERROR \"\${PATH} \${TEXT}\")\n")
foreach(text IN LISTS texts)
  message_pattern(pattern "${text}")
  set(path "")
  foreach(length RANGE 1 120)
    string(APPEND path "x")
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DPATH=${path}" "-DTEXT=${text}" -P "${script}"
      ERROR_VARIABLE printed OUTPUT_QUIET)
    if(NOT printed MATCHES "${pattern}")
      message(FATAL_ERROR "'${text}' is not found after a path of ${length} characters in:\n"
        "${printed}")
    endif()
  endforeach()
endforeach()
message(STATUS "found after paths of 1 to 120 characters: ${TEXTS}")
