# Sourced by the project's scripts: strict mode, the project root, and package installation.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# require_packages PKG...: installs the Debian packages that are missing when run as root;
# otherwise prints the one line that installs them and stops. Names ending in :i386 need the
# i386 architecture, which is added first.
require_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local add_i386=false
  if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386=true
  fi
  if [ "$(id -u)" -ne 0 ]; then
    local as_root="" line
    command -v sudo >/dev/null && as_root="sudo "
    line="${as_root}apt-get update && ${as_root}apt-get install -y ${missing[*]}"
    $add_i386 && line="${as_root}dpkg --add-architecture i386 && $line"
    echo "Missing packages: ${missing[*]}. As root, install them with:" >&2
    echo "  $line" >&2
    exit 1
  fi
  $add_i386 && dpkg --add-architecture i386
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

build_packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev)
# What dpkg-buildpackage needs besides debian/control's Build-Depends.
deb_build_packages=(build-essential dpkg-dev debhelper)
# What ./scripts/package drives besides those: the proofs' tools for the .deb's build, Debian's
# judges and its test runner, and the Windows cross build for the zip.
package_packages=(git gdb linux-perf valgrind file fakeroot lintian devscripts blhc man-db
  autopkgtest unzip g++-mingw-w64-i686 binutils-mingw-w64-i686)
# What the test suite drives besides the build tools: the debugger, perf and cachegrind for the
# proofs on the binaries, ./scripts/package's tools for the test of the release, Python with
# matplotlib and Jinja2 for the checks of the performance report, the default and the newest
# Clang with their static checkers, and Wine.
test_packages=(binutils util-linux "${deb_build_packages[@]}" "${package_packages[@]}" python3
  python3-matplotlib python3-jinja2 clang clang-tidy clang-format cppcheck clang-19 clang-tidy-19 clang-format-19 wine wine32:i386)

# run_presets PRESET...: runs each workflow preset in turn, every one even when another fails,
# logging it to build/logs/PRESET.log, then prints a table of tests passed and failed and the
# wall time of each, and returns non-zero if any preset failed.
run_presets() {
  local logs="$root/build/logs" rows=() total_passed=0 total_failed=0 any_failed=0
  local preset log status start seconds counts passed failed
  mkdir -p "$logs"
  for preset in "$@"; do
    echo "=== $preset"
    log="$logs/$preset.log"
    start=$(date +%s)
    status=0
    cmake --workflow --preset "$preset" 2>&1 | tee "$log" || status=$?
    seconds=$(( $(date +%s) - start ))
    # ctest's closing line: "100% tests passed, 0 tests failed out of 47"
    counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
    passed=- failed=-
    if [ -n "$counts" ]; then
      failed=${counts% *}
      passed=$(( ${counts#* } - failed ))
      total_passed=$(( total_passed + passed ))
      total_failed=$(( total_failed + failed ))
    fi
    [ "$status" -eq 0 ] || any_failed=1
    rows+=("$(printf '%-20s %7s %7s %7ss  %s' "$preset" "$passed" "$failed" "$seconds" \
      "$([ "$status" -eq 0 ] && echo ok || echo "FAILED (exit $status, log: build/logs/$preset.log)")")")
  done
  echo
  printf '%-20s %7s %7s %8s  %s\n' preset passed failed time result
  printf '%s\n' "${rows[@]}"
  echo "tests: $total_passed passed, $total_failed failed"
  return "$any_failed"
}
