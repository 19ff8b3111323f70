#!/usr/bin/env bash
# check_abi.sh against a small library of its own, one version per row:
# the baseline is written from the first, and each row says whether the
# check passes and what it says.
#
#   check_abi_test.sh SCRATCH
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scratch="$(realpath -m "$1")"
fail() { echo "check_abi_test: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/build/lib" "$scratch/abi"
echo "BUILD_SHARED_LIBS:BOOL=ON" >"$scratch/build/CMakeCache.txt"
export VELDER_ABI_BASELINES="$scratch/abi"

# The library's versions: what its source declares beyond the first.
v1='struct __attribute__((visibility("default"))) Probe { int a; };
__attribute__((visibility("default"))) int Use(Probe* p) { return p->a; }
__attribute__((visibility("default"))) int Other() { return 1; }'
added="$v1"'
__attribute__((visibility("default"))) int Added() { return 2; }'
grown='struct __attribute__((visibility("default"))) Probe { int a; int b; };
__attribute__((visibility("default"))) int Use(Probe* p) { return p->a + p->b; }
__attribute__((visibility("default"))) int Other() { return 1; }'
removed='struct __attribute__((visibility("default"))) Probe { int a; };
__attribute__((visibility("default"))) int Use(Probe* p) { return p->a; }'

build_library() { # source, soname
  rm -f "$scratch"/build/lib/*
  printf '%s\n' "$1" >"$scratch/probe.cpp"
  g++ -g -O0 -shared -fPIC -fvisibility=hidden -Wl,-soname,"$2" -o "$scratch/build/lib/$2.0" "$scratch/probe.cpp"
}

build_library "$v1" libvelder_probe.so.0.1
"$here/check_abi.sh" write "$scratch/build" >/dev/null

# version | soname | exit status | what the check says
rows=(
  "v1|libvelder_probe.so.0.1|0|same ABI as its baseline"
  "added|libvelder_probe.so.0.1|0|compatible, grown"
  "grown|libvelder_probe.so.0.1|1|type size changed"
  "removed|libvelder_probe.so.0.1|1|incompatible with its baseline"
  "removed|libvelder_probe.so.0.2|1|no baseline for libvelder_probe.so.0.2"
)
for row in "${rows[@]}"; do
  IFS='|' read -r version soname expected text <<<"$row"
  build_library "${!version}" "$soname"
  status=0
  out=$("$here/check_abi.sh" check "$scratch/build" 2>&1) || status=$?
  [ "$status" -eq "$expected" ] || fail "$version as $soname: exit $status, expected $expected: $out"
  grep -qF "$text" <<<"$out" || fail "$version as $soname: expected '$text' in: $out"
  echo "check_abi_test: $version as $soname: exit $status, '$text'"
done

# A new soname passes once its baseline is written.
"$here/check_abi.sh" write "$scratch/build" >/dev/null
"$here/check_abi.sh" check "$scratch/build" | grep -qF "same ABI as its baseline" || fail "the new soname's baseline does not hold"
echo "check_abi_test: removed as libvelder_probe.so.0.2 passes with its own baseline"
