#!/bin/sh
# An nc2l run waiting on its kernel: zel's processor use while the kernel
# peer is paused (the sync after the first move never comes), and while it
# answers every batch "full", with the rate at which batches are offered.
#
#   bench/nc2l_wait.sh BUILD [SECONDS]     (BUILD holds src/zel and peers/; SECONDS defaults to 5)
#
# Each case starts its own router and kernel peer in a scratch folder and
# stops them; the window opens once the kernel has seen the first batch.
set -eu
build=$(realpath "$1")
window=${2:-5}
dir=$(mktemp -d)
pids=
trap 'for p in $pids; do kill -9 $p 2>/dev/null || true; done; rm -rf "$dir"' EXIT
hz=$(getconf CLK_TCK)

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# measure NAME KERNEL-LINE PROGRAM: the kernel gets KERNEL-LINE before zel
# starts on PROGRAM.
measure() {
    name=$1
    d=$dir/$name
    mkdir -p "$d/wd"
    mkfifo "$d/kernel.in"
    "$build/peers/lumrouter" --unix "$d/r.sock" </dev/null >"$d/router.out" 2>&1 &
    router=$!
    pids="$pids $router"
    until grep -qs READY "$d/router.out"; do sleep 0.1; done
    "$build/peers/nckernel" --router "$d/r.sock" --journal "$d/journal" <"$d/kernel.in" >"$d/kernel.out" 2>&1 &
    kernel=$!
    pids="$pids $kernel"
    exec 3>"$d/kernel.in"
    until grep -qs READY "$d/kernel.out"; do sleep 0.1; done
    echo "$2" >&3
    "$build/src/zel" nif=nc2l -umRuntime=ux:"$d/r.sock":1 workingdirectory="$d/wd" group=1 file="$3" \
        >/dev/null 2>&1 &
    zel=$!
    pids="$pids $zel"
    until grep -qs '^BATCH ' "$d/journal"; do sleep 0.1; done
    sleep 1
    t0=$(ticks $zel)
    b0=$(grep -c '^BATCH ' "$d/journal")
    sleep "$window"
    t1=$(ticks $zel)
    b1=$(grep -c '^BATCH ' "$d/journal")
    echo "$name: zel used $(((t1 - t0) * 100 / hz / window)) % of a processor, $(((b1 - b0) / window)) batches/s offered"
    kill -9 $zel 2>/dev/null || true
    kill $kernel $router 2>/dev/null || true
    wait $zel $kernel $router 2>/dev/null || true
    exec 3>&-
}

printf 'G90 G17\nG1 X10 F600\n{ sync(); }\nG1 Y10\nM30\n' >"$dir/sync.zel"
python3 "$(dirname "$(realpath "$0")")/../tools/gen_cam_program.py" 2000 "$dir/cam.ngc"
measure paused pause "$dir/sync.zel"
measure full "full 100000000" "$dir/cam.ngc"
