#!/usr/bin/env bash
# check_debian_package.sh SOURCE_DIR WORK_DIR: builds the Debian package from a copy of the
# committed tree (dpkg-buildpackage, without its tests, which this suite runs itself) and fails
# unless its Depends are exactly what dpkg-shlibdeps reads off the programs it holds, so that
# no hand-written list can stand in for them, and it is Multi-Arch: foreign: its programs
# serve a package of any architecture that depends on them, as commands do.
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/src"
git -C "$source_dir" ls-files -coz --exclude-standard |
  (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$work/src"
(cd "$work/src" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b -Pnocheck) \
  >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
deb=$(ls "$work"/access-order_*_amd64.deb)
dpkg-deb -x "$deb" "$work/unpacked"
depends=$(dpkg-deb -f "$deb" Depends)
programs=("$work"/unpacked/usr/bin/*)
read_off=$(cd "$work/src" && dpkg-shlibdeps -O "${programs[@]/#/-e}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [ "$depends" != "$read_off" ]; then
  echo "${deb##*/} depends on: $depends" >&2
  echo "its programs need:      $read_off" >&2
  exit 1
fi
multi_arch=$(dpkg-deb -f "$deb" Multi-Arch)
if [ "$multi_arch" != foreign ]; then
  echo "${deb##*/} is Multi-Arch: ${multi_arch:-(none)}, not foreign" >&2
  exit 1
fi
echo "${deb##*/}: Depends: $depends, as dpkg-shlibdeps reads it off the programs; Multi-Arch: foreign"
rm -rf "$work"
