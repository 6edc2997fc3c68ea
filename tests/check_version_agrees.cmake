# cmake -DVERSION=1.3.1~dev "-DDATE=2026-12-21 02:03:45 UTC" -DSOURCE_DIR=... -P check_version_agrees.cmake
cmake_minimum_required(VERSION 3.25)
# Fails unless the tree's two changelogs name the release that CMakeLists.txt says it is:
# debian/changelog's top entry is VERSION with a Debian revision, dated DATE to the second (the
# .deb is dated by that entry, the other archives by DATE), and CHANGELOG.md's first section is
# VERSION's, headed with DATE's day for a release and "(not released)" between releases.
function(epoch_of date out)
  execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read \"${date}\" as a date")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

file(STRINGS "${SOURCE_DIR}/debian/changelog" entry REGEX "^access-order \\(|^ -- "
  LIMIT_COUNT 2)
list(GET entry 0 heading)
list(GET entry 1 trailer)
string(REGEX REPLACE "^access-order \\(([^)]+)-[^-)]+\\).*" "\\1" debian_upstream "${heading}")
if(NOT debian_upstream STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog's top entry is for ${debian_upstream}, but "
    "CMakeLists.txt says the tree is ${VERSION}:\n${heading}")
endif()
string(REGEX REPLACE "^.*>  " "" debian_date "${trailer}")
epoch_of("${DATE}" release_epoch)
epoch_of("${debian_date}" debian_epoch)
if(NOT debian_epoch EQUAL release_epoch)
  message(FATAL_ERROR "debian/changelog's top entry is dated ${debian_date}, but "
    "CMakeLists.txt dates the release ${DATE}")
endif()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" section REGEX "^## " LIMIT_COUNT 1)
if(VERSION MATCHES "~dev$")
  set(expected "## ${VERSION} (not released)")
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C date -u -d "@${release_epoch}" "+%-d %b %Y" OUTPUT_VARIABLE day
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(expected "## ${VERSION} (${day})")
endif()
if(NOT section STREQUAL expected)
  message(FATAL_ERROR "CHANGELOG.md's first section is headed \"${section}\", but "
    "CMakeLists.txt's release wants \"${expected}\"")
endif()
message(STATUS "${VERSION} of ${DATE}: debian/changelog and CHANGELOG.md agree")
