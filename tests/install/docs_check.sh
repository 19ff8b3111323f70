#!/usr/bin/env bash
# ./dev docs as the README shows it, then the front page it made: its code
# samples read as written (the header comment filter leaves the page alone)
# and it tells a game about asset bundles.
# Usage: docs_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
"$source_dir/dev" docs
page="$source_dir/build/docs/html/index.html"
fail() { echo "docs check: $*" >&2; exit 1; }
[ -s "$page" ] || fail "no front page at $page"

# Every line of the front page's indented samples that carries a comment
# appears in the page as the source has it (HTML-escaped as Doxygen writes it).
samples=0
while IFS= read -r line; do
  samples=$((samples + 1))
  escaped=$(printf '%s' "${line#    }" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g')
  grep -qF -- "$escaped" "$page" || fail "sample line not shown as written: ${line#    }"
done < <(grep -E '^    .*//' "$source_dir/docs/mainpage.md")
[ "$samples" -gt 0 ] || fail "no commented sample line found in docs/mainpage.md"
if grep -qF '///' "$page"; then
  fail "the front page shows '///': $(grep -F '///' "$page" | head -3)"
fi

grep -qF 'Asset bundles</h1>' "$page" || fail "the front page has no asset-bundle section"
for name in AssetBundle_DownloadAssetBundleListsIfNeed AssetBundle_LoadAsset AssetBundle_Preload bundle_storage_cache.h; do
  grep -qF "$name" "$page" || fail "the front page does not name $name"
done
echo "docs check: front page $page: $samples sample lines as written, asset bundles told"
