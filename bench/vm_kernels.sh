#!/bin/sh
# The three Structured Text kernels of bench/vm_kernels/ against the same
# work in Lua 5.4: each pair in one hyperfine run, then the ratio of the
# mean times (zel / lua) and of the fastest runs (less swayed by a busy
# machine). Usage: bench/vm_kernels.sh [path to zel]
# (default: build-rel/src/zel of this tree). Needs hyperfine and lua5.4.
set -e
here=$(cd "$(dirname "$0")" && pwd)
zel=${1:-$here/../build-rel/src/zel}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for k in loop array fib; do
    hyperfine -N --style basic -w 1 -r ${RUNS:-5} --export-json "$out/$k.json" \
        -n "zel $k" "$zel nif=null file=$here/vm_kernels/$k.zel" \
        -n "lua $k" "lua5.4 $here/vm_kernels/$k.lua" > "$out/$k.txt"
    python3 - "$out/$k.json" "$k" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
z, l = r[0]["mean"], r[1]["mean"]
zm, lm = r[0]["min"], r[1]["min"]
print(f"{sys.argv[2]:6s} zel {z*1000:8.1f} ms  lua {l*1000:8.1f} ms  ratio {z/l:5.2f}"
      f"   (fastest runs: {zm*1000:.1f} / {lm*1000:.1f} ms, ratio {zm/lm:5.2f})")
PY
done
