# expect_stripped(PROGRAM WHERE): fails unless PROGRAM carries neither symbols nor debug
# information; WHERE says where it came from. Run as a script with -DPROGRAM=..., it checks
# that one program.
function(expect_stripped program where)
  find_program(READELF readelf REQUIRED)
  execute_process(COMMAND "${READELF}" -S -W "${program}" OUTPUT_VARIABLE sections
    COMMAND_ERROR_IS_FATAL ANY)
  if(sections MATCHES "\\.debug_|\\.symtab")
    message(FATAL_ERROR "${program} in ${where} is not stripped:\n${sections}")
  endif()
endfunction()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  expect_stripped("${PROGRAM}" "${WHERE}")
endif()
