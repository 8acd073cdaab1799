#!/usr/bin/env bash
# What the window costs: plays the whole show in velmaron's window on a private X server
# (Xvfb, SDL's dummy audio driver, no key after the set-up screen's Enter) and prints the CPU
# each thread used in every part and on the closing text, in per cent of one core, from
# /proc/PID/task/*/stat. The same parts are then run headless by velmaron-capture (no output,
# flat out in virtual time), whose CPU per second of show is the machine's own cost without a
# window (its music included, which the window plays on SDL's audio thread); the closing text,
# which the window holds after the show's end, is held as long by velmaron-capture --tail.
# The X server's own CPU, drawing what the window sends, is shown apart.
# Usage: bench/window_cpu.sh [BUILD_DIR]   (default: build); VELMARON_FILTER passes through.
# Takes about seven minutes. Needs Xvfb, xdotool and python3 (for the headless part).
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail

build=${1:-build}
velmaron="$build/velmaron"
capture="$build/velmaron-capture"
[ -x "$velmaron" ] || {
    echo "window_cpu.sh: no $velmaron (build first, or name the build folder)" >&2
    exit 2
}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || {
        echo "window_cpu.sh: $tool is not installed" >&2
        exit 2
    }
done

# label, start and end in seconds after the set-up screen's Enter: inside each part, away from
# its fades (README's table of the show).
phases=(
    "shaded-tunnel 10 24"
    "voxel-landscape 40 58"
    "textured-tunnel 70 88"
    "wobbling-object 100 105"
    "picture-warp 115 160"
    "closing-text 176 190"
)
# Seconds before the show's own start that the set-up screen is up.
setup=3

work=$(mktemp -d)
xvfb_pid=""
run_pid=""
cleanup() {
    [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || {
    echo "window_cpu.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
    exit 2
}
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export SDL_AUDIODRIVER=dummy

# Each thread's ticks: "TID NAME TICKS" lines.
ticks() {
    local pid=$1 t
    for t in /proc/"$pid"/task/*; do
        [ -r "$t/stat" ] || continue
        # The name may hold spaces; the fields after it are fixed.
        awk -v tid="${t##*/}" -v pid="$pid" '{
            s = $0; name = s; sub(/^[^(]*\(/, "", name); sub(/\).*$/, "", name)
            sub(/^.*\) /, "", s); split(s, f, " ")
            if (tid == pid) name = "main"
            gsub(/ /, "_", name)
            print tid, name, f[12] + f[13]
        }' "$t/stat" 2>/dev/null || true
    done
}
hz=$(getconf CLK_TCK)
now() { date +%s.%N; }

report() { # LABEL BEFORE AFTER T0 T1 XSERVER_TICKS
    awk -v hz="$hz" -v wall="$(awk -v a="$4" -v b="$5" 'BEGIN { print b - a }')" \
        -v label="$1" -v xserver="$6" '
        FNR == NR { before[$1] = $3; next }
        {
            used = ($3 - before[$1]) / hz / wall * 100; total += used
            # Numbered threads of one pool (the renderer workers, say) are summed.
            name = $2
            if (sub(/-[0-9]+$/, "-*", name)) ++pool[name]
            if (!(name in by)) names[++n] = name
            by[name] += used
        }
        END {
            line = ""
            for (i = 1; i <= n; ++i) {
                shown = names[i] in pool ? names[i] "(" pool[names[i]] ")" : names[i]
                if (by[names[i]] >= 0.5) line = line sprintf(" %s %.1f", shown, by[names[i]])
            }
            printf "%-16s %6.1f%% %s | X server %.1f\n", label, total, line, xserver / hz / wall * 100
            printf "%s %.2f\n", label, by["machine"] >> machine
        }' machine="$work/machine" "$2" "$3"
}

cd "$build"
./velmaron >"$work/out" 2>"$work/err" &
run_pid=$!
win=$(timeout 10 xdotool search --sync --onlyvisible --name Velmaron | head -n1)
sleep "$setup"
xdotool windowfocus --sync "$win"
xdotool key Return
start=$(now)
sleep 1
ticks "$run_pid" >"$work/show0"
show_x0=$(awk '{ print $14 + $15 }' /proc/"$xvfb_pid"/stat)
show_t0=$(now)

printf '%-16s %7s  %s\n' part process "threads (per cent of one core)"
for phase in "${phases[@]}"; do
    read -r label from to <<<"$phase"
    if [ "$label" = closing-text ]; then
        # The whole show, from its first second to its last, for the figures per picture.
        sleep "$(awk -v s="$start" -v n="$(now)" 'BEGIN { d = s + 168 - n; print (d > 0 ? d : 0) }')"
        ticks "$run_pid" >"$work/show1"
        show_x1=$(awk '{ print $14 + $15 }' /proc/"$xvfb_pid"/stat)
        show_t1=$(now)
    fi
    wait_s=$(awk -v s="$start" -v n="$(now)" -v t="$from" 'BEGIN { d = s + t - n; print (d > 0 ? d : 0) }')
    sleep "$wait_s"
    kill -0 "$run_pid" 2>/dev/null || {
        echo "window_cpu.sh: velmaron ended early: $(cat "$work/err")" >&2
        exit 1
    }
    ticks "$run_pid" >"$work/a"
    x0=$(awk '{ print $14 + $15 }' /proc/"$xvfb_pid"/stat)
    t0=$(now)
    sleep $((to - from))
    ticks "$run_pid" >"$work/b"
    x1=$(awk '{ print $14 + $15 }' /proc/"$xvfb_pid"/stat)
    t1=$(now)
    report "$label" "$work/a" "$work/b" "$t0" "$t1" $((x1 - x0))
done
report whole-show "$work/show0" "$work/show1" "$show_t0" "$show_t1" $((show_x1 - show_x0))
kill -TERM "$run_pid" 2>/dev/null || true
wait "$run_pid" 2>/dev/null || true
run_pid=""

# The same stretches of the show headless: CPU seconds per second of show between two runs
# that stop at the stretch's start and end, from the kernel's exact account of the child.
# A recorder with no picture output draws no picture, which the window must: the runs keep
# every thousandth picture (one in about 14 s), so that every picture is drawn.
[ -x "./velmaron-capture" ] || exit 0
command -v python3 >/dev/null || exit 0
cpu_run() { # velmaron-capture's options: its CPU seconds
    python3 -c '
import resource, subprocess, sys
subprocess.run(["./velmaron-capture", "-q", "--frames", sys.argv[1], "--frames-every", "1000"]
               + sys.argv[2:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$work/frames" "$@"
}
echo
printf '%-16s %7s  %s\n' part headless "window's machine thread / headless"
for phase in "${phases[@]}" "whole-show 1 168"; do
    read -r label from to <<<"$phase"
    # The median of three: a run's start costs some milliseconds more or less each time, which
    # only the whole show outweighs well.
    for _ in 1 2 3; do
        if [ "$label" = closing-text ]; then
            # After the show's end: the last screen held as long, against no hold at all.
            a=$(cpu_run --tail 0)
            b=$(cpu_run --tail $((to - from)))
        else
            a=$(cpu_run --until "$from")
            b=$(cpu_run --until "$to")
        fi
        awk -v a="$a" -v b="$b" 'BEGIN { print b - a }'
    done | sort -g | sed -n 2p >"$work/median"
    awk -v cpu="$(cat "$work/median")" -v d=$((to - from)) -v label="$label" \
        -v machine="$(awk -v l="$label" '$1 == l { print $2 }' "$work/machine")" 'BEGIN {
            headless = cpu / d * 100
            printf "%-16s %6.1f%%", label, headless
            if (headless > 0 && machine != "") printf "  %.1f", machine / headless
            printf "\n"
        }'
done
