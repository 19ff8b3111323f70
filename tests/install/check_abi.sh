#!/usr/bin/env bash
# The ABI of the shared libraries against the checked-in baseline of their
# soname (tests/install/abi/<soname>.abi.gz, written by abidw):
#
#   check_abi.sh write BUILD_DIR   write the baseline of each shared library of BUILD_DIR
#   check_abi.sh check BUILD_DIR   compare each with its baseline (abidiff)
#
# A library's ABI may grow within a soname (added functions, variables,
# types); a removed or changed function or variable, a removed symbol or a
# changed exported type is incompatible and fails the check with abidiff's
# report, unless the soname changed too. The soname follows the project's
# major.minor version; a new soname has no baseline until `write` makes one.
# The libraries need their debug information (a RelWithDebInfo build).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
# VELDER_ABI_BASELINES: another folder of baselines (the check's own test).
baselines="${VELDER_ABI_BASELINES:-$here/abi}"
what="$1" build="$(cd "$2" && pwd)"
fail() { echo "check_abi: $*" >&2; exit 1; }
command -v abidw >/dev/null 2>&1 || fail "abidw not found (Debian package abigail-tools; ./dev setup installs it)"

shared=$(sed -n 's/^BUILD_SHARED_LIBS:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$shared" != ON ]; then
  echo "check_abi: $2 is a static build; the ABI is that of the shared libraries, checked where they are built"
  exit 0
fi
libs=()
for lib in "$build"/lib/libvelder_*.so.*; do
  [ -f "$lib" ] && [ ! -L "$lib" ] && libs+=("$lib")
done
[ ${#libs[@]} -gt 0 ] || fail "no shared library libvelder_*.so.* in $build/lib (build the target velder_packages)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

soname_of() { objdump -p "$1" | awk '/SONAME/ {print $2}'; }

# The ABI as abidw sees it, without what names this machine's folders.
write_abi() { # library, output
  abidw --no-corpus-path --no-show-locs --no-comp-dir-path --drop-undefined-syms --type-id-style hash \
    --out-file "$2.raw" "$1" || fail "abidw failed on $1"
  sed -e "s|path='$source_dir/|path='|g" -e "s|path='$build/|path='|g" "$2.raw" >"$2"
  rm -f "$2.raw"
}

# abidiff's summary lines, e.g. "Functions changes summary: 0 Removed, 1 Changed, 2 Added functions",
# "Function symbols changes summary: 1 Removed, 0 Added function symbols not referenced by debug info".
incompatible() { # report
  local removed_or_changed
  removed_or_changed=$(grep -E '^ *(Functions|Variables) changes summary:' "$1" \
    | grep -oE '[0-9]+ (Removed|Changed)' | awk '{s += $1} END {print s + 0}')
  local removed_symbols
  removed_symbols=$(grep -E '^ *(Function|Variable) symbols changes summary:' "$1" \
    | grep -oE '[0-9]+ Removed' | awk '{s += $1} END {print s + 0}')
  [ "$removed_or_changed" -gt 0 ] || [ "$removed_symbols" -gt 0 ]
}

case "$what" in
write)
  mkdir -p "$baselines"
  for lib in "${libs[@]}"; do
    (soname=$(soname_of "$lib")
     write_abi "$lib" "$work/$soname.abi"
     gzip -9 -n -c "$work/$soname.abi" >"$baselines/$soname.abi.gz"
     echo "check_abi: wrote $baselines/$soname.abi.gz") &
  done
  wait
  ;;
check)
  # abidw takes a while on a large library: one job per library.
  pids=()
  for lib in "${libs[@]}"; do
    soname=$(soname_of "$lib")
    [ -f "$baselines/$soname.abi.gz" ] || fail "no baseline for $soname: a new soname needs one (check_abi.sh write)"
    (write_abi "$lib" "$work/$soname.abi"
     gunzip -c "$baselines/$soname.abi.gz" >"$work/$soname.baseline.abi"
     status=0
     abidiff --no-show-locs "$work/$soname.baseline.abi" "$work/$soname.abi" >"$work/$soname.report" 2>&1 || status=$?
     echo "$status" >"$work/$soname.status") &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || fail "writing an ABI failed"; done
  bad=0
  for lib in "${libs[@]}"; do
    soname=$(soname_of "$lib")
    status=$(cat "$work/$soname.status")
    report="$work/$soname.report"
    # abidiff's exit status is a bit set: 1 error, 2 usage, 4 change, 8 incompatible change.
    if [ $((status & 3)) -ne 0 ]; then
      cat "$report" >&2
      fail "abidiff could not compare $soname"
    elif [ $((status & 8)) -ne 0 ] || { [ $((status & 4)) -ne 0 ] && incompatible "$report"; }; then
      echo "check_abi: $soname: incompatible with its baseline; an incompatible change needs a new soname (the next minor version before 1.0):" >&2
      cat "$report" >&2
      bad=1
    elif [ $((status & 4)) -ne 0 ]; then
      echo "check_abi: $soname: compatible, grown: $(grep -E 'changes summary' "$report" | tr -s ' ' | tr '\n' ';')"
    else
      echo "check_abi: $soname: same ABI as its baseline"
    fi
  done
  [ $bad -eq 0 ] || exit 1
  ;;
*) fail "unknown command $what (write or check)" ;;
esac
