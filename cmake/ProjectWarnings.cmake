# The warning set every target of the project builds clean with. Presets that CI uses turn these
# into errors through CMAKE_COMPILE_WARNING_AS_ERROR, so a user's plain build never stops on one.
function(project_enable_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
endfunction()
