#!/usr/bin/env bash
# Runs the self-check program built against a broken library with one fault
# and compares its report (source locations left out) with the expected one;
# the program must also exit non-zero.
# Usage: expect_fault.sh PROGRAM FAULT EXPECTED_FILE
set -u
program="$1" fault="$2" expected="$3"
report=$(ZEB_SELFCHECK_FAULT="$fault" "$program")
status=$?
actual=$(printf '%s\n' "$report" | sed -E 's/^  [^ ]+:[0-9]+: /  /')
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "report differs for fault $fault"
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "exit status 0 despite a failing check"
  exit 1
fi
echo "fault $fault: reported as expected, exit status $status"
