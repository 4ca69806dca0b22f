#!/usr/bin/env bash
# Runs a Windows program under wine for CTest, its output going through files. A program may start
# wine's desktop process, which outlives it holding every descriptor it inherited: on CTest's pipes
# that would keep the test waiting for the end of its output long after the program ended.
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit $status
