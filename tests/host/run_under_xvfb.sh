#!/usr/bin/env bash
# Runs a program in a real window on a private X server (Xvfb, on a display number it picks
# itself) with SDL's dummy audio driver, takes screenshots and types keys at given moments, and
# ends with the program's exit status.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: run_under_xvfb.sh [OPTION]... -- COMMAND [ARG]...

Starts Xvfb on a free display, runs COMMAND on it with SDL_AUDIODRIVER=dummy and carries out
the actions below in the order given, each at its time T in seconds after COMMAND started.

  --shot T:FILE       screenshot of the whole screen at T, as PNG (ImageMagick's import)
  --window-shot T:FILE  screenshot of COMMAND's window alone at T, as PNG
  --key T:KEYS        types KEYS into COMMAND's window at T; KEYS are xdotool key names
                      separated by spaces, e.g. "Escape", "space", "alt+Return", "ctrl+c"
  --key-until T:KEYS:TEXT  from T on, types KEYS once a second until a line of COMMAND's
                      standard output is TEXT (needs --stdout)
  --pause S           waits S seconds more before the next action
  --stdout FILE       COMMAND's standard output goes to FILE
  --window NAME       title of COMMAND's window, for --key (default: Velmaron)
  --timeout S         seconds COMMAND may run in all (default: 30); then it is killed
  --screen WxHxD      the X screen (default: 1024x768x24)
  -h, --help          this text

Exit status: COMMAND's; 124 when it was killed at the timeout; 2 for bad usage or when Xvfb
cannot start.
EOF
}

die() {
    echo "run_under_xvfb.sh: $*" >&2
    exit 2
}

actions=()
window_name="Velmaron"
stdout_file=""
timeout_s=30
screen="1024x768x24"
while [ $# -gt 0 ]; do
    case "$1" in
    -h | --help)
        usage
        exit 0
        ;;
    --shot | --window-shot | --key)
        [ $# -ge 2 ] || die "$1 needs T:ARG"
        [[ "$2" =~ ^[0-9]+(\.[0-9]+)?:.+$ ]] || die "$1 needs T:ARG, got '$2'"
        actions+=("${1#--}:$2")
        shift 2
        ;;
    --key-until)
        [ $# -ge 2 ] || die "$1 needs T:KEYS:TEXT"
        [[ "$2" =~ ^[0-9]+(\.[0-9]+)?:[^:]+:.+$ ]] || die "$1 needs T:KEYS:TEXT, got '$2'"
        actions+=("key-until:$2")
        shift 2
        ;;
    --pause)
        [[ $# -ge 2 && "$2" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "--pause needs seconds"
        actions+=("pause:0:$2")
        shift 2
        ;;
    --stdout)
        [ $# -ge 2 ] || die "--stdout needs a file"
        stdout_file="$2"
        shift 2
        ;;
    --window)
        [ $# -ge 2 ] || die "--window needs a title"
        window_name="$2"
        shift 2
        ;;
    --timeout)
        [[ $# -ge 2 && "$2" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "--timeout needs seconds"
        timeout_s="$2"
        shift 2
        ;;
    --screen)
        [[ $# -ge 2 && "$2" =~ ^[0-9]+x[0-9]+x[0-9]+$ ]] || die "--screen needs WxHxD"
        screen="$2"
        shift 2
        ;;
    --)
        shift
        break
        ;;
    *) die "unknown option '$1' (see --help)" ;;
    esac
done
[ $# -gt 0 ] || die "no COMMAND given (see --help)"
command -v Xvfb >/dev/null || die "Xvfb is not installed (Debian package xvfb)"
command -v import >/dev/null || die "import is not installed (Debian package imagemagick)"
command -v xdotool >/dev/null || die "xdotool is not installed (Debian package xdotool)"

work=$(mktemp -d)
xvfb_pid=""
cmd_pid=""
cleanup() {
    [ -n "$cmd_pid" ] && kill "$cmd_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb chooses a free display number and writes it to the file once it accepts clients.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb did not report a display"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export SDL_AUDIODRIVER=dummy

start=$(date +%s.%N)
elapsed() { awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.3f", n - s }'; }
sleep_until() {
    local wait
    wait=$(awk -v t="$1" -v e="$(elapsed)" 'BEGIN { d = t - e; printf "%.3f", (d > 0 ? d : 0) }')
    sleep "$wait"
}

if [ -n "$stdout_file" ]; then
    "$@" >"$stdout_file" &
else
    "$@" &
fi
cmd_pid=$!

# While a program starts, SDL and the GL library open small windows of their own and close
# them again. xdotool looks at every window it finds, and one that closes between the finding and
# the looking ends it with an X error (BadWindow), which a slow start (under an emulator, on a
# busy machine) makes likely. So each step on a window is tried again, 10 s in all.
retry_for_10s() { # COMMAND... : until it succeeds, or fails for good after 10 s
    local deadline
    deadline=$(awk -v e="$(elapsed)" 'BEGIN { printf "%.3f", e + 10 }')
    until "$@" 2>/dev/null; do
        awk -v d="$deadline" -v e="$(elapsed)" 'BEGIN { exit !(e < d) }' || return 1
        sleep 0.1
    done
}
visible_window() { # prints the first visible window named WINDOW_NAME, fails when there is none
    local win
    win=$(xdotool search --onlyvisible --name "$window_name" | head -n1) && [ -n "$win" ] &&
        echo "$win"
}
focus_window() { # No window manager runs, so focusing is the program's own business.
    local win
    win=$(visible_window) && timeout 5 xdotool windowfocus --sync "$win"
}
shoot_window() {
    local win
    win=$(visible_window) && import -window "$win" "$1"
}
type_keys() {
    retry_for_10s focus_window || die "no window named '$window_name' to type into"
    # The keys go to the focused window through the XTEST extension.
    # shellcheck disable=SC2086 # KEYS is a list of key names
    xdotool key --delay 50 $1
    echo "run_under_xvfb.sh: typed '$1' at $(elapsed) s" >&2
}
before_timeout() { awk -v t="$timeout_s" -v e="$(elapsed)" 'BEGIN { exit !(e < t) }'; }

for action in "${actions[@]+"${actions[@]}"}"; do
    kind=${action%%:*}
    rest=${action#*:}
    t=${rest%%:*}
    arg=${rest#*:}
    sleep_until "$t"
    kill -0 "$cmd_pid" 2>/dev/null || {
        echo "run_under_xvfb.sh: COMMAND ended before the $kind at $t s" >&2
        break
    }
    case "$kind" in
    shot)
        import -window root "$arg"
        echo "run_under_xvfb.sh: screenshot $arg at $(elapsed) s" >&2
        ;;
    window-shot)
        retry_for_10s shoot_window "$arg" || die "no window named '$window_name' to shoot"
        echo "run_under_xvfb.sh: screenshot of the window $arg at $(elapsed) s" >&2
        ;;
    key)
        type_keys "$arg"
        ;;
    key-until)
        [ -n "$stdout_file" ] || die "--key-until needs --stdout"
        keys=${arg%%:*}
        text=${arg#*:}
        until grep -qxF -- "$text" "$stdout_file"; do
            kill -0 "$cmd_pid" 2>/dev/null && before_timeout || break
            type_keys "$keys"
            sleep 1
        done
        echo "run_under_xvfb.sh: '$text' written at $(elapsed) s" >&2
        ;;
    pause)
        sleep "$arg"
        ;;
    esac
done
while kill -0 "$cmd_pid" 2>/dev/null && before_timeout; do sleep 0.1; done
if kill -0 "$cmd_pid" 2>/dev/null; then
    echo "run_under_xvfb.sh: COMMAND still running after $timeout_s s; killed" >&2
    kill -KILL "$cmd_pid" 2>/dev/null || true
    wait "$cmd_pid" 2>/dev/null || true
    cmd_pid=""
    exit 124
fi
status=0
wait "$cmd_pid" || status=$?
cmd_pid=""
exit "$status"
