# Helpers of the script tests: failing with a message, comparing whole
# texts, and starting the application with its output in <tmp>/app.log.

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_eq() {
  local what=$1 got=$2 want=$3
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what differs" >&2
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || true
    exit 1
  fi
}

# expect_log FILE LINE: FILE has LINE as one whole line.
expect_log() {
  grep -qxF -- "$2" "$1" || { echo "--- $1" >&2; tail -n 60 "$1" >&2; fail "no line '$2' in the log"; }
}

# run_app TMP PROGRAM ARGS...: runs it (under a virtual X server when there
# is no display) with its home in TMP, and fails unless it exits 0.
run_app() {
  local tmp=$1; shift
  local runner=()
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
  mkdir -p "$tmp/home"
  local rc=0
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache" \
    XDG_CONFIG_HOME="$tmp/home/.config" "${runner[@]}" "$@" >"$tmp/app.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || { tail -n 60 "$tmp/app.log" >&2; fail "$1 exited $rc"; }
}
