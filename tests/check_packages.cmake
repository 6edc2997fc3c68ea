# cmake -DBUILD_DIR=... -DWORK_DIR=... -DPROGRAMS=a|b -DDOCS=share/doc/x/README.md|...
#       -DDOC_DIR=share/doc/x -DREADME=.../README.md -DRELEASE_EPOCH=N -P check_packages.cmake
cmake_minimum_required(VERSION 3.25)
# Packs the build's .tar.gz twice, with no SOURCE_DATE_EPOCH of the caller's, and fails unless
# both packings give the same bytes, every entry is dated as the release is (RELEASE_EPOCH, the
# release's date, which the build hands CPack), it holds every delivered program, stripped, and
# every doc, colsum_fastmath's manual page is a link to colsum's beside it, and every relative
# link of the installed README points at something the archive holds. (The .deb is debian/'s, checked by
# scripts/package.)
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" docs "${DOCS}")
file(REMOVE_RECURSE "${WORK_DIR}")
find_program(TAR tar REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/stripped.cmake")

foreach(packing first second)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=SOURCE_DATE_EPOCH
      "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake" -G TGZ
      -B "${WORK_DIR}/${packing}"
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cpack failed:\n${log}")
  endif()
  file(GLOB archives RELATIVE "${WORK_DIR}/${packing}" "${WORK_DIR}/${packing}/*.tar.gz")
  list(SORT archives)
  set(${packing}_archives ${archives})
endforeach()
list(LENGTH first_archives count)
if(NOT count EQUAL 1 OR NOT first_archives STREQUAL second_archives)
  message(FATAL_ERROR "packings gave [${first_archives}] and [${second_archives}]")
endif()

# list_entries ARCHIVE OUT_PATHS OUT_DATES OUT_LINKS: each entry's path (without the top
# folder), its date, and for a symbolic link "path -> target".
function(list_entries archive out_paths out_dates out_links)
  execute_process(COMMAND "${TAR}" -tvzf "${archive}" --full-time
    OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9-]+ [0-9:]+ [^\n]+" entries "${listing}")
  set(paths "")
  set(dates "")
  set(links "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([0-9-]+ [0-9:]+) ([^ ]+)( -> (.*))?" _ "${entry}")
    list(APPEND dates "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_4}")
    string(REGEX REPLACE "^access-order-[^/]*/" "" path "${CMAKE_MATCH_2}")
    list(APPEND paths "${path}")
    if(target)
      list(APPEND links "${path} -> ${target}")
    endif()
  endforeach()
  set(${out_paths} "${paths}" PARENT_SCOPE)
  set(${out_dates} "${dates}" PARENT_SCOPE)
  set(${out_links} "${links}" PARENT_SCOPE)
endfunction()

# tar shows dates in TZ, date -u the expected one in UTC.
set(ENV{TZ} UTC)
execute_process(COMMAND date -u -d "@${RELEASE_EPOCH}" "+%Y-%m-%d %H:%M:%S"
  OUTPUT_VARIABLE expected_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# What the installed README links to, relative to where it is installed.
file(READ "${README}" readme)
# Each Markdown link target marked first: a bracket in a list item would join it to the next.
string(REPLACE "](" "](@link@" readme "${readme}")
string(REGEX MATCHALL "@link@[^)#:]+" readme_links "${readme}")
list(TRANSFORM readme_links REPLACE "@link@" "${DOC_DIR}/")
foreach(archive IN LISTS first_archives)
  file(SHA256 "${WORK_DIR}/first/${archive}" first_sum)
  file(SHA256 "${WORK_DIR}/second/${archive}" second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "${archive} differs between two packings of one build")
  endif()

  list_entries("${WORK_DIR}/first/${archive}" paths dates links)
  foreach(date IN LISTS dates)
    if(NOT date STREQUAL expected_date)
      message(FATAL_ERROR "${archive} has an entry dated ${date}, not the release's date "
        "(${expected_date})")
    endif()
  endforeach()
  set(expected "")
  foreach(program IN LISTS programs)
    list(APPEND expected "bin/${program}")
  endforeach()
  list(APPEND expected ${docs} ${readme_links})
  foreach(path IN LISTS expected)
    if(NOT path IN_LIST paths)
      string(REPLACE ";" "\n  " held "${paths}")
      message(FATAL_ERROR "${archive} does not hold ${path}; it holds:\n  ${held}")
    endif()
  endforeach()
  # man -l follows it from any folder: a link to the page beside it, not a .so request.
  set(fastmath_page "share/man/man1/colsum_fastmath.1.gz -> colsum.1.gz")
  if(NOT fastmath_page IN_LIST links)
    message(FATAL_ERROR "${archive} does not hold ${fastmath_page}; its links: ${links}")
  endif()

  set(unpacked "${WORK_DIR}/unpacked")
  file(MAKE_DIRECTORY "${unpacked}")
  execute_process(COMMAND "${TAR}" -xzf "${WORK_DIR}/first/${archive}" -C "${unpacked}"
    COMMAND_ERROR_IS_FATAL ANY)
  foreach(program IN LISTS programs)
    file(GLOB unpacked_program "${unpacked}/*/bin/${program}")
    if(NOT unpacked_program)
      message(FATAL_ERROR "${archive} unpacks no bin/${program} under ${unpacked}")
    endif()
    expect_stripped("${unpacked_program}" "${archive}")
  endforeach()
  message(STATUS "${archive}: the same bytes from two packings, dated ${expected_date}, "
    "holding every program, stripped, every doc and linked file")
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
