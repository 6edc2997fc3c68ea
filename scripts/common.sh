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
    local line="sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    $add_i386 && line="sudo dpkg --add-architecture i386 && $line"
    echo "Missing packages. Install them with:" >&2
    echo "  $line" >&2
    exit 1
  fi
  $add_i386 && dpkg --add-architecture i386
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

build_packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev)
