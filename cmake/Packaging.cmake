# What `cmake --install` puts where, and the packages CPack makes of it: a .tar.gz and a .deb
# (with its -dbgsym companion) of the Linux programs, a .zip of the Windows one. The docs keep
# their layout, so that the README's links to docs/ hold where it is installed.
#
# Components: `programs` (the programs, their manual pages and the docs) and `license` go into
# every package and every plain install; `debian` (the copyright file and the changelog) only
# into the .deb, and `debug` (the programs' detached debug symbols) only into the -dbgsym .deb.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)
# Directories as Debian wants them whatever the builder's umask; files get their modes from
# install() itself (644, or 755 for programs).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(package_name access-order)
set(CMAKE_INSTALL_DOCDIR "share/doc/${package_name}" CACHE PATH "Documentation (DOCDIR)")
include(GNUInstallDirs)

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
  set(zip_folder "${package_name}-${PROJECT_VERSION}-windows-x86")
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

  # Manual pages and the changelog gzipped as Debian does it: -9, and -n so that no name or
  # time goes in and the same text gives the same bytes.
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  set(manual_pages vecdemo.1 colsum.1 colsum_fastmath.1)
  set(gzipped "")
  foreach(text IN LISTS manual_pages ITEMS changelog)
    if(text STREQUAL "changelog")
      set(source "${packaging}/debian/changelog")
    else()
      configure_file("${packaging}/man/${text}" "${generated}/${text}" @ONLY)
      set(source "${generated}/${text}")
    endif()
    add_custom_command(OUTPUT "${generated}/${text}.gz"
      COMMAND "${GZIP_EXECUTABLE}" -9n -c "${source}" > "${generated}/${text}.gz"
      DEPENDS "${source}" VERBATIM)
    list(APPEND gzipped "${generated}/${text}.gz")
  endforeach()
  add_custom_target(packaging_texts ALL DEPENDS ${gzipped})
  list(TRANSFORM manual_pages APPEND .gz OUTPUT_VARIABLE manual_pages_gz)
  list(TRANSFORM manual_pages_gz PREPEND "${generated}/")
  install(FILES ${manual_pages_gz} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

  # The .deb's copyright file: the licence in the machine-readable form Debian reads.
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license_text)
  string(REGEX REPLACE "^.*\n\n(Permission is)" "\\1" license_terms "${license_text}")
  string(REGEX REPLACE "\n+$" "" license_terms "${license_terms}")
  string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REPLACE "\n" "\n " license_terms "${license_terms}")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_notice "${copyright_line}")
  file(WRITE "${generated}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n\n"
    "Files: *\nCopyright: ${copyright_notice}\nLicense: Expat\n\n"
    "License: Expat\n ${license_terms}\n")
  install(FILES "${generated}/copyright" DESTINATION "${doc_dir}" COMPONENT debian
    EXCLUDE_FROM_ALL)
  install(FILES "${generated}/changelog.gz" DESTINATION "${doc_dir}" COMPONENT debian
    EXCLUDE_FROM_ALL)

  # Each program's debug information, kept apart where gdb looks for it by build ID, before
  # the packages strip it out of the programs.
  foreach(program IN LISTS delivered_programs)
    install(CODE "
      execute_process(COMMAND \"${CMAKE_READELF}\" -n \"$<TARGET_FILE:${program}>\"
        OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
      if(NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
        message(FATAL_ERROR \"${program} has no build ID to file its debug symbols under\")
      endif()
      set(debug_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
      get_filename_component(debug_dir \"\${debug_file}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${debug_dir}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug --compress-debug-sections
        \"$<TARGET_FILE:${program}>\" \"\${debug_file}\" COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD \"\${debug_file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      " COMPONENT debug EXCLUDE_FROM_ALL)
  endforeach()
  # As Debian's own -dbgsym packages do: their docs are the main package's.
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc\")
    file(CREATE_LINK ${package_name}
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/${package_name}-dbgsym\" SYMBOLIC)
    " COMPONENT debug EXCLUDE_FROM_ALL)
endif()

install(TARGETS ${delivered_programs} RUNTIME DESTINATION "${program_dir}")
install(FILES README.md HACKING.md DESTINATION "${doc_dir}")
install(FILES docs/performance.md docs/performance.png docs/performance-sweep.png DESTINATION "${doc_dir}/docs")
# What a plain install must hold besides the programs: the docs, with what the README links to.
set(installed_docs "${doc_dir}/README.md" "${doc_dir}/HACKING.md"
  "${doc_dir}/docs/performance.md" "${doc_dir}/docs/performance.png"
  "${doc_dir}/docs/performance-sweep.png")
if(WIN32)
  list(APPEND installed_docs README.txt LICENSE.txt)
else()
  list(TRANSFORM manual_pages_gz REPLACE "^.*/" "${CMAKE_INSTALL_MANDIR}/man1/"
    OUTPUT_VARIABLE installed_manual_pages)
  list(APPEND installed_docs "${doc_dir}/LICENSE" ${installed_manual_pages})
endif()

set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VENDOR "${copyright_holder}")
set(CPACK_PACKAGE_CONTACT "${copyright_holder} <maintainers@access-order.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "what memory access order costs, measured")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# Every package holds the programs stripped; the tests run them as built. File dates come
# from SOURCE_DATE_EPOCH where it is set, as scripts/package sets it, to the last commit's time.
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
  # Unzipped by Explorer into a folder named after the zip, with the program at its top.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # The .deb has the licence as its copyright file instead.
  set(CPACK_COMPONENTS_ALL programs debian debug)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake")
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebianMultiArch.cmake")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${package_name})
  # The libraries the programs link, as dpkg-shlibdeps reads them off the binaries.
  set(CPACK_DEBIAN_MAIN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_MAIN_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
Three small console programs that show, measurably, what the order in which a
program reads memory costs. colsum sums a 480,000,000-byte matrix of zeros in
column order, reading 120,000 bytes apart, and colsum_fastmath is the same
program built in the compiler's fast-math mode. Timed against the same sum in
row order, they show the price of reading memory against its layout: cache
lines used for one value each, page walks, page faults.
.
vecdemo lists ten fixed integers and dumps them to vecWrite.bin as raw 4-byte
little-endian integers, exactly 40 bytes.
.
The project's tests prove each claim on the built programs: the loop in the
disassembly, the order of page faults under perf, the cache misses under
cachegrind, MXCSR under gdb and the exact bytes of every output.")
  set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME ${package_name}-dbgsym)
  set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS "${package_name} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DBGSYM_DESCRIPTION "debug symbols for ${package_name}
The detached debug information of vecdemo, colsum and colsum_fastmath, filed by
build ID under /usr/lib/debug, where gdb finds it for the stripped programs.")
endif()
include(CPack)
cpack_add_component(programs GROUP main)
cpack_add_component(license GROUP main)
cpack_add_component(debian GROUP main)
cpack_add_component(debug GROUP dbgsym)
