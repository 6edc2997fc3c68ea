#!/usr/bin/env bash
# check_ci_runs_readme.sh SOURCE_DIR [CI_RUN]: CI_RUN (SOURCE_DIR's .ci/run, what CI runs, unless
# given) must run the README's test command and nothing else of scripts/: the one its sentence
# "`.ci/run` is `COMMAND`." names. CI_RUN runs in a copy of the tree where every script of
# scripts/ is a stand-in: COMMAND's says it ran and passes, every other one fails.
set -euo pipefail
source_dir=$1
ci_run=${2:-$source_dir/.ci/run}
command=$(grep -o '`\.ci/run` is `[^`]*`' "$source_dir/README.md" | sed 's/.* is `\(.*\)`/\1/')
if [ -z "$command" ]; then
  echo "the README does not say what .ci/run is" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.ci" "$work/scripts"
cp "$ci_run" "$work/.ci/run"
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
status=0
out=$(cd / && CI=true bash "$work/.ci/run" 2>"$work/err") || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "ran ${command#./}" ]; then
  echo "$ci_run did not run $command alone: it exited with status $status and printed: $out" \
    "$(cat "$work/err")" >&2
  exit 1
fi
echo "$ci_run runs $command, the README's test command"
