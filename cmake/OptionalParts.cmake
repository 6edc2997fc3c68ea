# The tests and the benchmarks are options, on by default, that need libraries the programs do
# not: GoogleTest and Google Benchmark. A plain build on a machine without them leaves the part
# out and says what to install; in CI (CI set) a part that cannot be built fails the
# configuration instead, since a part left out there would pass unseen.

# keep_part_if_found(OPTION FOUND WHAT DEBIAN_PACKAGE): turns OPTION off where FOUND is false.
function(keep_part_if_found option found what debian_package)
  if(NOT ${option} OR ${found})
    return()
  endif()
  set(text "${what} need ${debian_package}, which is not installed")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${text}: install it, or configure with -D${option}=OFF")
  endif()
  message(STATUS "${text}: leaving them out (install it, or pass -D${option}=OFF to say so)")
  set(${option} OFF PARENT_SCOPE)
endfunction()
