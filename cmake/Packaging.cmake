# What `cmake --install` puts where, and the packages CPack makes of it: a .tar.gz and a .deb
# of the Linux programs, a .zip of the Windows one. The docs keep their layout, so that the
# README's links to docs/ hold where it is installed.
include(GNUInstallDirs)

set(delivered_programs vecdemo)
if(matrix_programs_supported)
  list(APPEND delivered_programs colsum colsum_fastmath)
endif()
install(TARGETS ${delivered_programs} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES docs/performance.md docs/performance.png DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")

set(CPACK_PACKAGE_NAME access-order)
set(CPACK_PACKAGE_VENDOR "access_order")
set(CPACK_PACKAGE_CONTACT "access_order developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "vecdemo lists a fixed Int vector and dumps it to vecWrite.bin; colsum and colsum_fastmath sum a 480 MB Matrix in column order.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
# The programs go in as built and tested, symbols and all (the tests read myArray's address
# off them). File dates in the archives come from SOURCE_DATE_EPOCH where it is set, as
# scripts/package sets it, to the last commit's time.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # The libraries the programs link, as dpkg-shlibdeps reads them off the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
