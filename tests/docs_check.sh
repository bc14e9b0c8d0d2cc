#!/usr/bin/env bash
# The pages stay readable and hold together:
#   tests/docs_check.sh SOURCE_DIR
# - README.md, the players' guide, is at most 25,600 bytes: what a player
#   needs, with the rest on the reference pages under doc/;
# - every relative link of README.md and doc/*.md leads to a file of the
#   repository, and a link to a heading ("page.md#heading") to a heading of
#   that page, named as GitHub names its anchors.
set -uo pipefail
src=$(cd "${1:?usage: docs_check.sh SOURCE_DIR}" && pwd)
cd "$src" || exit 1
failed=0
limit=25600

size=$(wc -c <README.md)
if [ "$size" -gt "$limit" ]; then
  echo "FAIL README.md has $size bytes, more than $limit: move the detail to a page under doc/"
  failed=1
fi

# A heading's anchor: lower case, blanks as "-", punctuation but "-" and
# "_" dropped.
anchors() {  # page
  awk '/^```/ { fence = !fence } !fence && /^#+ / { sub(/^#+ /, ""); print }' "$1" |
    tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

for page in README.md doc/*.md; do
  dir=$(dirname "$page")
  # Links outside code: `...` spans and fenced blocks are not read.
  links=$(awk '/^```/ { fence = !fence; next } !fence { gsub(/`[^`]*`/, ""); print }' "$page" |
    grep -o '\]([^)]*)' | sed 's/^](//; s/)$//')
  while IFS= read -r link; do
    [ -n "$link" ] || continue
    case "$link" in http://* | https://* | mailto:*) continue ;; esac
    target=${link%%#*}
    anchor=""
    [[ $link == *'#'* ]] && anchor=${link#*#}
    file=$page
    if [ -n "$target" ]; then
      file=$dir/$target
      if [ ! -e "$file" ]; then
        echo "FAIL $page: link to $link: no file $file"
        failed=1
        continue
      fi
    fi
    if [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      echo "FAIL $page: link to $link: no such heading in $file"
      failed=1
    fi
  done <<<"$links"
done

[ "$failed" -eq 0 ] && echo "docs: README.md has $size bytes (at most $limit); every link of README.md and doc/*.md leads somewhere"
exit "$failed"
