#!/usr/bin/env bash
# check_release_version.sh TREE: fails unless the git tree TREE is the release its version names
# or says that it is none. A release's version (1.3.0-1, to unstable) has a manifest,
# packaging/releases/1.3.0.sha256, of the SHA-256 of every file of its tree but the manifests,
# and the tree must match it file for file; any other version is a tree between releases
# (1.3.1~dev-1, UNRELEASED), newer than every release. And every manifest the tree holds is
# still the release it names: its files and their SHA-256 are those of the commit that added it.
set -euo pipefail
cd "$1"
fail() { echo "$*" >&2; exit 1; }
read -r version distribution < <(sed -n '1s/^access-order (\([^)]*\)) \([^;]*\);.*/\1 \2/p' debian/changelog)
upstream=${version%-*}
manifest="packaging/releases/$upstream.sha256"
if [ -f "$manifest" ]; then
  [ "$distribution" = unstable ] ||
    fail "$version is a release ($manifest), but debian/changelog's entry is for $distribution"
  files=$(git ls-files | grep -v '^packaging/releases/' | LC_ALL=C sort)
  released=$(awk '{ print $2 }' "$manifest" | LC_ALL=C sort)
  [ "$files" = "$released" ] ||
    fail "the tree's files are not release $upstream's:"$'\n'"$(diff <(echo "$released") <(echo "$files"))"
  changed=$(sha256sum --quiet -c "$manifest" 2>/dev/null || true)
  [ -z "$changed" ] || fail "the tree says it is release $upstream, but these files differ from" \
    "the release's; a tree after a release is 1.3.1~dev-1 or the like:"$'\n'"$changed"
  echo "release $upstream: every file as released"
else
  [[ "$upstream" == *~dev && "$distribution" == UNRELEASED ]] ||
    fail "$version (to $distribution) has no manifest of its files in packaging/releases/, so it is" \
      "no release; a tree between releases is X.Y.Z~dev-1, UNRELEASED"
  for released in packaging/releases/*.sha256; do
    [ -e "$released" ] || continue
    released=${released##*/}
    dpkg --compare-versions "$upstream" gt "${released%.sha256}" ||
      fail "$upstream sorts before the released ${released%.sha256}"
  done
  echo "$version: between releases, after every one"
fi

# released_files COMMIT: "SHA-256  path" of every file of COMMIT but the manifests, sorted.
released_files() {
  git ls-tree -r "$1" | while read -r _ _ blob path; do
    [[ "$path" == packaging/releases/* ]] && continue
    echo "$(git cat-file blob "$blob" | sha256sum | cut -d' ' -f1)  $path"
  done | LC_ALL=C sort -k2
}
for manifest in packaging/releases/*.sha256; do
  [ -e "$manifest" ] || continue
  release=$(git log --diff-filter=A --format=%H -- "$manifest" | tail -n 1)
  [ -n "$release" ] || fail "$manifest is in no commit"
  differences=$(diff <(released_files "$release") <(LC_ALL=C sort -k2 "$manifest")) ||
    fail "$manifest does not hold for ${release:0:12}, the commit that released it" \
      "(< the commit, > the manifest):"$'\n'"$differences"
done
echo "every manifest in packaging/releases/ holds for the commit that released it"
