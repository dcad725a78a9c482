#!/bin/bash
# The application started with no display: exit status 1 and one line on standard error that
# says why, nothing on standard output.
#   no_display.sh <the bundle's executable>
set -u
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" "$1" 2>&1 >"$home/out")
rc=$?
printf 'exit %s, stderr: %s\n' "$rc" "$err"
[ "$rc" -eq 1 ] || exit 1
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || exit 1
[[ $err == "Zentrova: no display"* ]] || exit 1
[ ! -s "$home/out" ] || exit 1
