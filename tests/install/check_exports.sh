#!/usr/bin/env bash
# Checks what the shared libraries of a build export: only the API, which the
# public headers mark with their package's export macro. A symbol of a
# detail:: namespace (or one whose name carries a detail:: type) is exported
# only when it is on the reviewed list, because an installed inline header
# needs it:
#
#   check_exports.sh LIBDIR [INCLUDE_DIR [LIST]]
#
# LIBDIR holds libvelder_*.so.*; LIST defaults to exported_detail.txt beside
# this script (lines "libvelder_<name>.so: <demangled symbol>", # comments).
# Prints each library's count of exported symbols. With INCLUDE_DIR (an
# install's include/velder), also checks that every class an installed
# header defines at namespace scope carries its export macro, so that a new
# class does not stay hidden from the games that use it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
libdir="$1" include_dir="${2:-}" list="${3:-$here/exported_detail.txt}"
fail() { echo "check_exports: $*" >&2; exit 1; }

# Ours, not the standard library's std::__detail.
detail_pattern='(^|[^_[:alnum:]])detail::'
found=$(mktemp) allowed=$(mktemp)
trap 'rm -f "$found" "$allowed"' EXIT

libs=()
for lib in "$libdir"/libvelder_*.so.*; do
  [ -f "$lib" ] && [ ! -L "$lib" ] && libs+=("$lib")
done
[ ${#libs[@]} -gt 0 ] || fail "no shared library libvelder_*.so.* in $libdir"

for lib in "${libs[@]}"; do
  name=$(basename "$lib" | sed -E 's/(\.so).*/\1/')
  # "ADDRESS TYPE NAME": the name is what follows the second field.
  symbols=$(nm -DC --defined-only "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
  total=$(wc -l <<<"$symbols")
  details=$(grep -E "$detail_pattern" <<<"$symbols" | sort -u || true)
  [ -z "$details" ] || sed "s|^|$name: |" <<<"$details" >>"$found"
  echo "$name: $total exported symbols, $(grep -c . <<<"$details" || true) naming detail::"
done

if [ -n "$include_dir" ]; then
  # Class templates are instantiated in the game and need no mark.
  unmarked=$(find "$include_dir" -name '*.h' -not -path '*/detail/*' -print0 | sort -z | xargs -0 awk '
    FNR == 1 { prev = "" }
    prev !~ /^template/ && /^(class|struct) [A-Za-z_][A-Za-z0-9_]*( final)?( *:[^:].*| *:$| *\{.*)?$/ && !/_EXPORT/ {
      print FILENAME ":" FNR ": " $0
    }
    !/^[[:space:]]*$/ { prev = $0 }')
  if [ -n "$unmarked" ]; then
    echo "check_exports: classes of installed headers without their export macro (VELDER_<PACKAGE>_EXPORT):" >&2
    echo "$unmarked" >&2
    fail "mark them, or the shared library hides them from games"
  fi
  echo "check_exports: every class of the installed headers carries its export macro"
fi

grep -vE '^[[:space:]]*(#|$)' "$list" 2>/dev/null | sort -u >"$allowed" || true
sort -u -o "$found" "$found"
unexpected=$(comm -23 "$found" "$allowed")
gone=$(comm -13 "$found" "$allowed")
if [ -n "$gone" ]; then
  echo "check_exports: on the list but no longer exported (remove them from $(basename "$list")):"
  echo "$gone"
fi
if [ -n "$unexpected" ]; then
  echo "check_exports: detail:: symbols exported but not on $(basename "$list"):" >&2
  echo "$unexpected" >&2
  fail "mark the declaration VELDER_<PACKAGE>_NO_EXPORT (a private member that takes a detail:: type), leave it out of the exported class, or, if an installed inline header needs it, add the line to the list"
fi
echo "check_exports: no detail:: symbol exported beyond the $(grep -c . "$allowed" || true) on the list"
