# What every target of the project is built with.
#
# Warnings: high, and clean. Presets that CI uses turn them into errors through
# CMAKE_COMPILE_WARNING_AS_ERROR, so a user's plain build never stops on one.
#
# PROJECT_SANITIZERS: a list of sanitizers (address;undefined) to build and link every target
# with, stopping at the first report rather than carrying on past it.
set(PROJECT_SANITIZERS "" CACHE STRING "Sanitizers for every target, e.g. address;undefined")
#
# PROJECT_HARDENING: Debian's hardening flags on every Linux target. The Debian package's build
# turns it off, since dpkg-buildflags hands it that suite's own set.
option(PROJECT_HARDENING "Build with Debian 13's hardening flags" ON)
# Debian 13's hardening, as dpkg-buildflags gives it: checked buffer functions where the build
# optimises (their checks need it), format strings checked, stack canaries, stack clash probes,
# control-flow markers (endbr64); relocations read-only once bound, all bound at start-up. The
# test of the plain build checks the programs against these same lists.
set(PROJECT_HARDENING_COMPILE_FLAGS -Wformat -Werror=format-security -fstack-protector-strong
  -fstack-clash-protection -fcf-protection)
set(PROJECT_HARDENING_OPTIMISED_FLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
set(PROJECT_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)

function(project_apply_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    # Debug information in every build, for the packages' detached symbols, with the source and
    # build folders left out of it so that two checkouts still build the same bytes. The build
    # folder comes last, since it may lie inside the source folder and the last match counts.
    -g "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}=."
    # DWARF 4 from Clang, whose DWARF 5 valgrind 3.19 (Debian 12's) cannot read.
    $<$<CXX_COMPILER_ID:Clang>:-gdwarf-4>)
  if(PROJECT_SANITIZERS)
    list(JOIN PROJECT_SANITIZERS "," sanitizers)
    set(flags -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
  elseif(PROJECT_HARDENING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # None of it touches the traversal, which calls nothing and has no array of its own; the
    # proofs on the built programs say so.
    target_compile_options(${target} PRIVATE ${PROJECT_HARDENING_COMPILE_FLAGS}
      "$<$<NOT:$<CONFIG:Debug>>:${PROJECT_HARDENING_OPTIMISED_FLAGS}>")
    target_link_options(${target} PRIVATE ${PROJECT_HARDENING_LINK_FLAGS})
  endif()
endfunction()
