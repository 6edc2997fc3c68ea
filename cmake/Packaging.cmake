# What `cmake --install` puts where, and the archives CPack makes of it: a .tar.gz of the Linux
# programs and a .zip of the Windows one. The .deb is the Debian source package's, in debian/,
# which installs through these same rules. The docs keep their layout, so that the README's
# links to docs/ hold where it is installed.
#
# Components: `programs` (the programs, their manual pages and the docs) and `license`, which
# the .deb leaves out, since its copyright file says the same.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)
# Directories as Debian wants them whatever the builder's umask; files get their modes from
# install() itself (644, or 755 for programs).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(package_name access-order)
set(CMAKE_INSTALL_DOCDIR "share/doc/${package_name}" CACHE PATH "Documentation (DOCDIR)")
include(GNUInstallDirs)

# The release's date (release_date, beside its version in CMakeLists.txt) dates everything the
# release carries: the manual pages, and every entry of every archive, through
# SOURCE_DATE_EPOCH, which CPack reads and cmake/CPackReleaseDate.cmake sets where the caller
# has not.
execute_process(COMMAND date -u -d "${release_date}" +%s OUTPUT_VARIABLE release_epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -d "@${release_epoch}" +%Y-%m-%d OUTPUT_VARIABLE MANUAL_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" copyright_line REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" copyright_holder "${copyright_line}")
set(packaging "${PROJECT_SOURCE_DIR}/packaging")
set(generated "${PROJECT_BINARY_DIR}/packaging")

set(delivered_programs vecdemo)
if(matrix_programs_supported)
  list(APPEND delivered_programs colsum colsum_fastmath)
endif()

if(WIN32)
  # A Windows user opens the zip and finds the program and two plain texts with CR LF ends.
  set(program_dir .)
  set(doc_dir doc)
  set(zip_folder "${package_name}-${release_version}-windows-x86")
  set(readme_title "vecdemo ${release_version} for Windows")
  string(LENGTH "${readme_title}" title_length)
  string(REPEAT "=" ${title_length} readme_underline)
  configure_file("${packaging}/windows/README.txt.in" "${generated}/README.txt" @ONLY
    NEWLINE_STYLE CRLF)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${generated}/LICENSE.txt" @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES "${generated}/README.txt" DESTINATION .)
  install(FILES "${generated}/LICENSE.txt" DESTINATION . COMPONENT license)

  enable_language(RC)
  set(manifest "${generated}/vecdemo.exe.manifest")
  configure_file("${packaging}/windows/vecdemo.exe.manifest.in" "${manifest}" @ONLY)
  configure_file("${packaging}/windows/vecdemo.rc.in" "${generated}/vecdemo.rc" @ONLY)
  target_sources(vecdemo PRIVATE "${generated}/vecdemo.rc")
else()
  set(program_dir "${CMAKE_INSTALL_BINDIR}")
  set(doc_dir "${CMAKE_INSTALL_DOCDIR}")
  install(FILES LICENSE DESTINATION "${doc_dir}" COMPONENT license)

  # Manual pages gzipped as Debian does it: -9, and -n so that no name or time goes in and the
  # same text gives the same bytes. Each is dated as the release is (MANUAL_DATE).
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(manual_pages vecdemo.1 colsum.1)
  set(manual_pages_gz "")
  foreach(page IN LISTS manual_pages)
    configure_file("${packaging}/man/${page}" "${generated}/${page}" @ONLY)
    add_custom_command(OUTPUT "${generated}/${page}.gz"
      COMMAND "${GZIP_EXECUTABLE}" -9n -c "${generated}/${page}" > "${generated}/${page}.gz"
      DEPENDS "${generated}/${page}" VERBATIM)
    list(APPEND manual_pages_gz "${generated}/${page}.gz")
  endforeach()
  # colsum_fastmath's page is colsum's, through a link beside it that opens from any folder,
  # made with the page it names so that it never dangles.
  add_custom_command(OUTPUT "${generated}/colsum_fastmath.1.gz"
    COMMAND "${CMAKE_COMMAND}" -E create_symlink colsum.1.gz colsum_fastmath.1.gz
    DEPENDS "${generated}/colsum.1.gz" WORKING_DIRECTORY "${generated}" VERBATIM)
  list(APPEND manual_pages_gz "${generated}/colsum_fastmath.1.gz")
  # Built by every plain build; the install rules below need them.
  add_custom_target(packaging_texts ALL DEPENDS ${manual_pages_gz})
  install(FILES ${manual_pages_gz} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

install(TARGETS ${delivered_programs} RUNTIME DESTINATION "${program_dir}")
install(FILES README.md DESTINATION "${doc_dir}")
install(FILES docs/performance.md docs/performance.png docs/performance-sweep.png DESTINATION "${doc_dir}/docs")
# What a plain install must hold besides the programs: the docs, with what the README links to.
set(installed_docs "${doc_dir}/README.md" "${doc_dir}/docs/performance.md"
  "${doc_dir}/docs/performance.png" "${doc_dir}/docs/performance-sweep.png")
if(WIN32)
  list(APPEND installed_docs README.txt LICENSE.txt)
else()
  list(TRANSFORM manual_pages_gz REPLACE "^.*/" "${CMAKE_INSTALL_MANDIR}/man1/"
    OUTPUT_VARIABLE installed_manual_pages)
  list(APPEND installed_docs "${doc_dir}/LICENSE" ${installed_manual_pages})
endif()

set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VERSION "${release_version}")
set(CPACK_PACKAGE_VENDOR "${copyright_holder}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "what memory access order costs, measured")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# Every package holds the programs stripped; the tests run them as built.
set(CPACK_STRIP_FILES ON)
set(CPACK_RELEASE_EPOCH ${release_epoch})
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackReleaseDate.cmake")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
  # Unzipped by Explorer into a folder named after the zip, with the program at its top.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
endif()
# The programs inside differ by the toolchain that built them, so an archive packed for a
# release names the suite it was packed on (access-order-1.3.1-Linux-debian12.tar.gz).
set(PROJECT_PACKAGE_SUITE "" CACHE STRING
  "The suite the release is packed on (debian12), put in the archives' names")
if(PROJECT_PACKAGE_SUITE)
  string(APPEND CPACK_SYSTEM_NAME "-${PROJECT_PACKAGE_SUITE}")
endif()
include(CPack)
