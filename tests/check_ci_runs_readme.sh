#!/usr/bin/env bash
# check_ci_runs_readme.sh SOURCE_DIR: .ci/run, what CI runs, must run the README's test
# command, the one its sentence "`.ci/run` is `COMMAND`." names. .ci/run runs in a copy of the
# tree where every script of scripts/ is a stand-in: COMMAND's says it ran and passes, every
# other one fails.
set -euo pipefail
source_dir=$1
command=$(grep -o '`\.ci/run` is `[^`]*`' "$source_dir/README.md" | sed 's/.* is `\(.*\)`/\1/')
if [ -z "$command" ]; then
  echo "the README does not say what .ci/run is" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.ci" "$work/scripts"
cp "$source_dir/.ci/run" "$work/.ci/run"
for script in "$source_dir"/scripts/*; do
  name=scripts/${script##*/}
  if [ "./$name" = "$command" ]; then
    printf '#!/bin/sh\necho "ran %s"\n' "$name" >"$work/$name"
  else
    printf '#!/bin/sh\necho "%s is not the README'"'"'s test command" >&2\nexit 1\n' "$name" \
      >"$work/$name"
  fi
  chmod +x "$work/$name"
done
out=$(cd / && CI=true bash "$work/.ci/run")
if [ "$out" != "ran ${command#./}" ]; then
  echo ".ci/run did not run $command; it printed: $out" >&2
  exit 1
fi
echo ".ci/run runs $command, the README's test command"
