#!/bin/sh
# Tool radius compensation (G41) of dense contours against the same moves
# uncompensated, run by zel nif=null compiled whole and streamed with
# runfile, each pair in one hyperfine run; the ratios are hyperfine's
# summary. The contours: a straight line of 200 mm and a closed circle of
# radius 50 (entered at its start), cut into PIECES lines each, much shorter
# than the tool; tool radius 1 and 10.
#
#   bench/compensation_compare.sh ZEL [PIECES...]   (100000 and 200000)
#
# Compensation holds the whole contour until G40, so its streamed run keeps
# every piece where the plain one passes them on: that run shows the cost of
# the compensation itself. Both runs of a pair write nothing. After each
# pair, the peak resident memory of one run of each (GNU time's %M), and
# the compensated run's bytes per piece beyond the plain one's.
#
# Needs hyperfine, awk and /usr/bin/time. RUNS sets hyperfine's runs (3).
set -eu
zel=$(realpath "$1")
shift
[ $# -gt 0 ] || set -- 100000 200000
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# contour PIECES RADIUS KIND COMPENSATED: the G-code blocks.
contour() {
    awk -v n="$1" -v r="$2" -v kind="$3" -v on="$4" 'BEGIN {
        if (kind == "line") { x0 = 0; y0 = 0 } else { x0 = 50; y0 = 0 }
        print "G90 G17 G71 D1 F1000"
        printf "G0 X%.6f Y%.6f Z0\n", x0 - 5, y0 - 20
        printf "%sG1 X%.6f Y%.6f\n", on ? "G41 " : "", x0, y0
        for (i = 1; i <= n; ++i) {
            if (kind == "line")
                printf "G1 X%.6f Y0\n", 200 * i / n
            else
                printf "G1 X%.6f Y%.6f\n", 50 * cos(2 * 3.14159265358979 * i / n), 50 * sin(2 * 3.14159265358979 * i / n)
        }
        printf "%sG1 X%.6f Y%.6f\n", on ? "G40 " : "", x0 - 5, y0 - 20
        print "M30"
    }'
}

for pieces in "$@"; do
    for radius in 1 10; do
        for kind in line circle; do
            toolset="{ toolset(1, 1, tooltypemill, 0, $radius, 0, 0, 0, 0, 0); }"
            for on in 1 0; do
                name=$kind-$pieces-$radius-$on
                contour "$pieces" "$radius" "$kind" "$on" >"$dir/$name.ngc"
                { echo "$toolset"; cat "$dir/$name.ngc"; } >"$dir/$name.zel"
                printf "%s\n!runfile('%s');\n" "$toolset" "$dir/$name.ngc" >"$dir/$name-stream.zel"
            done
            echo "== $kind of $pieces pieces, tool radius $radius"
            for mode in "" -stream; do
                hyperfine -N -w 1 -r "${RUNS:-3}" --style basic \
                    -n "compensated$mode" "$zel nif=null file=$dir/$kind-$pieces-$radius-1$mode.zel" \
                    -n "plain$mode" "$zel nif=null file=$dir/$kind-$pieces-$radius-0$mode.zel" |
                    sed -n -e 's/^Benchmark [0-9]*: \([a-z-]*\).*/\1/p' -e '/Time (/p' -e '/ ran$/,$p'
                on=$(/usr/bin/time -f %M "$zel" nif=null file="$dir/$kind-$pieces-$radius-1$mode.zel" 2>&1 >/dev/null | tail -n 1)
                off=$(/usr/bin/time -f %M "$zel" nif=null file="$dir/$kind-$pieces-$radius-0$mode.zel" 2>&1 >/dev/null | tail -n 1)
                awk -v on="$on" -v off="$off" -v n="$pieces" -v mode="$mode" 'BEGIN {
                    printf "  peak memory%s: compensated %.1f MB, plain %.1f MB, %.0f bytes a piece more\n",
                        mode, on / 1024, off / 1024, (on - off) * 1024 / n }'
            done
        done
    done
done
