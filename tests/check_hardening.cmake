# cmake -DCOMPILE_COMMANDS=.../compile_commands.json -DSOURCES=a.cpp|b.cpp -DPROGRAMS=p|q
#       -DPROMISED=-Wformat|... -DREADELF=readelf -P check_hardening.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless the plain build hardens the programs as PROJECT_HARDENING promises: each of
# SOURCES compiled with every flag of PROMISED, the build's own lists of them (read off its
# compile line), and each of PROGRAMS with its relocations read-only once bound and all bound at
# start-up (read off the binary). Where dpkg-buildflags is there (always in CI), the promise
# must also hold every hardening flag that this suite's asks for, so that a flag dropped from
# the build's lists fails here too.
string(REPLACE "|" ";" promised "${PROMISED}")
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  foreach(variable CPPFLAGS CXXFLAGS)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      "${DPKG_BUILDFLAGS}" --get ${variable} OUTPUT_VARIABLE suite_flags
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(suite_flags UNIX_COMMAND "${suite_flags}")
    foreach(flag IN LISTS suite_flags)
      if(flag MATCHES "^(-fstack-|-fcf-protection|-D_FORTIFY_SOURCE|-Wformat|-Werror=format)"
          AND NOT flag IN_LIST promised)
        message(FATAL_ERROR "dpkg-buildflags asks for ${flag}, which the build's hardening "
          "(${PROMISED}) lacks")
      endif()
    endforeach()
  endforeach()
elseif(DEFINED ENV{CI})
  message(FATAL_ERROR "dpkg-buildflags is missing, so the build's hardening cannot be checked "
    "against Debian's")
endif()
file(READ "${COMPILE_COMMANDS}" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
string(REPLACE "|" ";" sources "${SOURCES}")
foreach(source IN LISTS sources)
  set(found FALSE)
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(NOT file MATCHES "/${source}$")
      continue()
    endif()
    set(found TRUE)
    string(JSON command GET "${commands}" ${i} command)
    separate_arguments(flags UNIX_COMMAND "${command}")
    foreach(flag IN LISTS promised)
      if(NOT flag IN_LIST flags)
        message(FATAL_ERROR "${source} is compiled without ${flag}:\n${command}")
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${COMPILE_COMMANDS} compiles no ${source}")
  endif()
endforeach()
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${READELF}" -W -l -d "${program}" OUTPUT_VARIABLE layout
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT layout MATCHES "GNU_RELRO" OR NOT layout MATCHES "\\(FLAGS(_1)?\\)[^\n]* NOW")
    message(FATAL_ERROR "${program} is not linked with -z relro and -z now:\n${layout}")
  endif()
endforeach()
message(STATUS "${SOURCES} compiled with ${promised}; ${PROGRAMS} read-only after binding, bound at start-up")
