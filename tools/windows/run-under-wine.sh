#!/usr/bin/env bash
# Runs a Windows program under wine for CTest, its output going through files. A program may start
# wine's desktop process, which outlives it holding every descriptor it inherited: on CTest's pipes
# that would keep the test waiting for the end of its output long after the program ended.
#
# Under load, wine now and then fails a program's start: it ends with status 1 having printed
# nothing at all, where a test program prints its first lines before any test runs. Such a start
# is made once more, saying so; a program that printed anything is never run again.
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
if ((status != 0)) && [[ ! -s $out && ! -s $err ]]; then
  echo "run-under-wine: wine ended with status $status before $1 printed anything; starting it again" >&2
  wine "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
exit $status
