#!/usr/bin/env bash
# Runs the application with --help and with unknown arguments, without a display: help lists no
# test option, an unknown argument gets one clear line and exit code 2, and GLib says nothing.
set -uo pipefail
app=$1
fail() { echo "FAIL: $*"; exit 1; }

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" --help 2>&1) || fail "--help exited with $?"
[[ $help == "Usage: "* ]] || fail "--help printed: $help"
[[ $help != *automation* ]] || fail "--help lists the test option: $help"

for argument in /tmp/session.wav --verbose; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" "$argument" 2>&1)
  code=$?
  [[ $code -eq 2 ]] || fail "$argument: exit code $code"
  [[ $(wc -l <<<"$out") -eq 1 ]] || fail "$argument: more than one line: $out"
  [[ $out == *"unknown argument '$argument'"* ]] || fail "$argument: printed $out"
  [[ $out != *CRITICAL* && $out != *GLib* ]] || fail "$argument: GLib spoke: $out"
done
echo ok
