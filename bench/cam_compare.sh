#!/bin/sh
# A generated CAM program run by zel (nif=null, compiled whole and streamed
# with runfile) and by the rs274 interpreter in one hyperfine run, then the
# peak memory of each; the ratios are hyperfine's summary.
#
#   bench/cam_compare.sh ZEL [BLOCKS]      (BLOCKS defaults to 100000)
#
# Each program gets the same kind of output: zel's null run writes nothing,
# and rs274 writes its canonical commands to a file (/dev/null), not to
# standard output, whose line-by-line writes would be timed as well.
#
# Needs hyperfine, python3, /usr/bin/time and rs274 (Debian linuxcnc-uspace;
# RS274=PATH names another one). RUNS sets hyperfine's runs (5).
set -eu
zel=$(realpath "$1")
blocks=${2:-100000}
rs274=${RS274:-rs274}
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 "$here/../tools/gen_cam_program.py" "$blocks" "$dir/cam.ngc"
printf "!runfile('%s');\n" "$dir/cam.ngc" >"$dir/stream.zel"

hyperfine -N -w 1 -r "${RUNS:-5}" \
    -n rs274 "$rs274 -g $dir/cam.ngc /dev/null" \
    -n zel "$zel nif=null file=$dir/cam.ngc" \
    -n zel-runfile "$zel nif=null file=$dir/stream.zel"

peak() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
for run in "$rs274 -g $dir/cam.ngc /dev/null" "$zel nif=null file=$dir/cam.ngc" "$zel nif=null file=$dir/stream.zel"; do
    kb=$(peak $run)
    echo "peak $kb KB, $((kb * 1024 / blocks)) bytes per block: $run"
done
