#!/usr/bin/env bash
# ./dev build in a folder another build holds: it says so, waits, and goes on
# once the other is done. The other build is stood in for by this script
# holding the folder's lock.
set -euo pipefail
root="$1" build="$2"
log="$build/build_lock_check.log"
exec 8>"$build/.dev.lock"
flock -x 8
"$root/dev" build > "$log" 2>&1 &
waiting=$!
for _ in $(seq 1 300); do
  grep -q "another build or demo is using build/; waiting for it to end" "$log" && break
  sleep 0.1
done
if ! grep -q "another build or demo is using build/" "$log"; then
  echo "the second build did not say that it waits:"; cat "$log"; kill "$waiting" 2>/dev/null; exit 1
fi
if ! kill -0 "$waiting" 2>/dev/null; then
  echo "the second build did not wait:"; cat "$log"; exit 1
fi
flock -u 8
exec 8>&-
if ! wait "$waiting"; then
  echo "the second build failed once the lock was free:"; cat "$log"; exit 1
fi
echo "a build waits for the build folder's lock, then runs"
