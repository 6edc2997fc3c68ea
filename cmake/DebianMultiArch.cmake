# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS): adds the
# "Multi-Arch: foreign" field to the main .deb, which CPack has no setting for. It holds
# programs only, which serve any architecture's packages alike. The control member is
# rebuilt as CPack wrote it (root-owned, dated SOURCE_DATE_EPOCH, no name or time in the
# gzip header) and the archive reassembled in dpkg's member order.
cmake_minimum_required(VERSION 3.25)
set(deb "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "/${CPACK_DEBIAN_MAIN_PACKAGE_NAME}_[^/]*\\.deb$")
    set(deb "${file}")
  endif()
endforeach()
if(NOT deb)
  return()
endif()

find_program(AR ar REQUIRED)
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
set(work "${CPACK_TOPLEVEL_DIRECTORY}/multi-arch")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/control")
execute_process(COMMAND "${AR}" x "${deb}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${TAR}" -xzf ../control.tar.gz WORKING_DIRECTORY "${work}/control"
  COMMAND_ERROR_IS_FATAL ANY)
file(READ "${work}/control/control" fields)
if(NOT fields MATCHES "\nMulti-Arch:")
  string(REGEX REPLACE "\n+$" "" fields "${fields}")
  file(WRITE "${work}/control/control" "${fields}\nMulti-Arch: foreign\n")
endif()

set(mtime "$ENV{SOURCE_DATE_EPOCH}")
if(NOT mtime)
  string(TIMESTAMP mtime "%s")
endif()
execute_process(
  COMMAND "${TAR}" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
    "--mtime=@${mtime}" --mode=u=rw,go=r -cf - ./control ./md5sums
  COMMAND "${GZIP}" -9n
  WORKING_DIRECTORY "${work}/control" OUTPUT_FILE "${work}/control.tar.gz"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${deb}")
execute_process(COMMAND "${AR}" rcSD "${deb}" debian-binary control.tar.gz data.tar.gz
  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${work}")
