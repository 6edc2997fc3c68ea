# What every target of the project is built with.
#
# Warnings: high, and clean. Presets that CI uses turn them into errors through
# CMAKE_COMPILE_WARNING_AS_ERROR, so a user's plain build never stops on one.
#
# PROJECT_SANITIZERS: a list of sanitizers (address;undefined) to build and link every target
# with, stopping at the first report rather than carrying on past it.
set(PROJECT_SANITIZERS "" CACHE STRING "Sanitizers for every target, e.g. address;undefined")

function(project_apply_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
  if(PROJECT_SANITIZERS)
    list(JOIN PROJECT_SANITIZERS "," sanitizers)
    set(flags -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
  endif()
endfunction()
