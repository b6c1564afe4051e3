#!/bin/sh
# tools/check-commit-subjects on a small repository: a subject of 72 characters passes, one of
# 73 is named with its length (counted in characters, not bytes).
# Usage: check_commit_subjects_test.sh CHECK_COMMIT_SUBJECTS
set -u
check=$1
repo=$(mktemp -d)
out=$(mktemp)
trap 'rm -rf "$repo" "$out"' EXIT
commit() { git -C "$repo" -c user.name=test -c user.email=test@example.org commit -q --allow-empty -m "$1"; }
git -C "$repo" init -q
status=0
# 72 characters, two of them outside ASCII.
commit "Filter: a station 150 Hz away is 34 dB down at 50 Hz, −36 dB at 35 Hz ±1"
"$check" "$repo" >"$out" 2>&1 || { echo "a subject of 72 characters failed:"; cat "$out"; status=1; }
commit "Filter: a station 150 Hz away is 34 dB down at 50 Hz, −36 dB at 35 Hz ±1."
if "$check" "$repo" >"$out" 2>/dev/null; then
    echo "a subject of 73 characters passed"
    status=1
fi
grep -q ": 73 characters: " "$out" || { echo "not named:"; cat "$out"; status=1; }
exit $status
