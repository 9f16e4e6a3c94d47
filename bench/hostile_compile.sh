#!/bin/sh
# The compiler's cost on hostile programs: peak resident memory and time of
# a null run of each input tools/gen_hostile_programs.py writes, in both
# dialects where the input is plain G-code.
#
#   bench/hostile_compile.sh ZEL [SECONDS]     (SECONDS, the cut-off of a run, defaults to 60)
#
# A run cut off by the time limit prints "cut off"; the nested inputs end
# with exit 1 (their static data is refused), the others with 0. The runs
# of nested calls also check what the program prints: x, the number of
# levels ("result ok", else the output).
# Needs python3, timeout and /usr/bin/time.
set -eu
zel=$(realpath "$1")
limit=${2:-60}
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 "$here/../tools/gen_hostile_programs.py" "$dir"

# run NAME ARGS...: one null run. With expect set, what the program
# prints is checked too.
expect=
run() {
    name=$1
    shift
    /usr/bin/time -o "$dir/time" -f '%M %e %x' timeout "$limit" "$zel" nif=null "$@" >"$dir/out" 2>/dev/null || true
    set -- $(tail -1 "$dir/time")
    if [ "$3" = 124 ]; then
        printf '%-26s cut off after %s s\n' "$name" "$limit"
        return
    fi
    printf '%-26s %8d KB %8.2f s  exit %s' "$name" "$1" "$2" "$3"
    if [ -z "$expect" ]; then
        echo
    elif [ "$(cat "$dir/out")" = "$expect" ]; then
        echo "  result ok"
    else
        echo "  result '$(head -c 40 "$dir/out")'"
    fi
}

run "long line, zel" file="$dir/long_line.zel"
run "long line, zelqx" lang=zelqx file="$dir/long_line.zel"
run "20000 G36 lines, zelqx" lang=zelqx file="$dir/g36_lines.zelqx"
run "100000 blocks, zel" file="$dir/blocks.zel"
run "100000 blocks, zelqx" lang=zelqx file="$dir/blocks.zel"
for n in 24 28 40; do
    run "nested $n, zel" file="$dir/nested$n.zel"
done
run "nested 40, zelqx" lang=zelqx file="$dir/nested40.zelqx"
for kind in calls methods; do
    for n in 8000 16000 32000; do
        for lang in zel zelqx; do
            expect="$n.000000"
            run "$n $kind, $lang" lang=$lang file="$dir/$kind$n.zel"
            expect=
        done
    done
done
