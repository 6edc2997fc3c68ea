# cmake -DBUILD_DIR=... -DWORK_DIR=... -DPROGRAMS=a|b -DDOCS=share/doc/x/README.md|...
#       -DDOC_DIR=share/doc/x -DREADME=.../README.md -DSOURCE_DATE_EPOCH=N -P check_packages.cmake
cmake_minimum_required(VERSION 3.25)
# Packs the build's .tar.gz and .deb twice and fails unless both packings give the same bytes,
# every entry is dated SOURCE_DATE_EPOCH, each archive holds every delivered program and doc,
# every relative link of the installed README points at something the archive holds, and the
# .deb depends on the C and C++ runtime libraries that dpkg-shlibdeps finds.
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" docs "${DOCS}")
file(REMOVE_RECURSE "${WORK_DIR}")
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(TAR tar REQUIRED)

foreach(packing first second)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}"
      "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake" -G "TGZ;DEB"
      -B "${WORK_DIR}/${packing}"
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cpack failed:\n${log}")
  endif()
  file(GLOB archives RELATIVE "${WORK_DIR}/${packing}" "${WORK_DIR}/${packing}/*.tar.gz"
    "${WORK_DIR}/${packing}/*.deb")
  list(SORT archives)
  set(${packing}_archives ${archives})
endforeach()
if(NOT first_archives MATCHES "\\.tar\\.gz" OR NOT first_archives MATCHES "_amd64\\.deb"
   OR NOT first_archives STREQUAL second_archives)
  message(FATAL_ERROR "packings gave [${first_archives}] and [${second_archives}]")
endif()

# list_entries ARCHIVE OUT: each entry's path (without ./ and the top folder) and its date.
function(list_entries archive out_paths out_dates)
  if(archive MATCHES "\\.deb$")
    execute_process(COMMAND "${DPKG_DEB}" --fsys-tarfile "${archive}"
      COMMAND "${TAR}" -tvf - --full-time OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND "${TAR}" -tvzf "${archive}" --full-time
      OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  endif()
  string(REGEX MATCHALL "[0-9-]+ [0-9:]+ [^\n]+" entries "${listing}")
  set(paths "")
  set(dates "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([0-9-]+ [0-9:]+) ([^ ]+)" _ "${entry}")
    list(APPEND dates "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^(\\./|access-order-[^/]*/)" "" path "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^usr/" "" path "${path}")
    list(APPEND paths "${path}")
  endforeach()
  set(${out_paths} "${paths}" PARENT_SCOPE)
  set(${out_dates} "${dates}" PARENT_SCOPE)
endfunction()

# tar shows dates in TZ, date -u the expected one in UTC.
set(ENV{TZ} UTC)
execute_process(COMMAND date -u -d "@${SOURCE_DATE_EPOCH}" "+%Y-%m-%d %H:%M:%S"
  OUTPUT_VARIABLE expected_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# What the installed README links to, relative to where it is installed.
file(READ "${README}" readme)
# Each Markdown link target marked first: a bracket in a list item would join it to the next.
string(REPLACE "](" "](@link@" readme "${readme}")
string(REGEX MATCHALL "@link@[^)#:]+" links "${readme}")
list(TRANSFORM links REPLACE "@link@" "${DOC_DIR}/")
foreach(archive IN LISTS first_archives)
  file(SHA256 "${WORK_DIR}/first/${archive}" first_sum)
  file(SHA256 "${WORK_DIR}/second/${archive}" second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "${archive} differs between two packings of one build")
  endif()
  if(archive MATCHES "-dbgsym_")
    continue()
  endif()

  list_entries("${WORK_DIR}/first/${archive}" paths dates)
  foreach(date IN LISTS dates)
    if(NOT date STREQUAL expected_date)
      message(FATAL_ERROR "${archive} has an entry dated ${date}, not SOURCE_DATE_EPOCH "
        "(${expected_date})")
    endif()
  endforeach()
  set(expected "")
  foreach(program IN LISTS programs)
    list(APPEND expected "bin/${program}")
  endforeach()
  list(APPEND expected ${docs})
  if(archive MATCHES "\\.deb$")
    list(REMOVE_ITEM expected "${DOC_DIR}/LICENSE")
    list(APPEND expected "${DOC_DIR}/copyright" "${DOC_DIR}/changelog.gz")
  endif()
  list(APPEND expected ${links})
  foreach(path IN LISTS expected)
    if(NOT path IN_LIST paths)
      string(REPLACE ";" "\n  " held "${paths}")
      message(FATAL_ERROR "${archive} does not hold ${path}; it holds:\n  ${held}")
    endif()
  endforeach()
  message(STATUS "${archive}: the same bytes from two packings, dated ${expected_date}, "
    "holding every program, doc and linked file")

  if(archive MATCHES "\\.deb$")
    execute_process(COMMAND "${DPKG_DEB}" -f "${WORK_DIR}/first/${archive}" Depends
      OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    foreach(library libc6 libgcc-s1 libstdc\\+\\+6)
      if(NOT depends MATCHES "(^|, )${library} \\(>= [^)]+\\)")
        message(FATAL_ERROR "${archive} does not depend on ${library}: Depends: ${depends}")
      endif()
    endforeach()
    message(STATUS "${archive}: Depends: ${depends}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
