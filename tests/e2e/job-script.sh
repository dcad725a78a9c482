#!/bin/bash
# Stand-in job script for the end-to-end run: records each word it gets (one per line, in
# $HOME/e2e/words), answers the online check with "no network error", and plays a short job for
# "mainscript" (about a second of console lines) so the console fills while the run lock is on.
word=${1-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZD="$here/../../MacOS/zentrova-defaults"
DOMAIN=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' \
    "$here/../../Info.plist")
log="$HOME/e2e"
mkdir -p "$log"
# Written before the word is recorded, so whoever sees the word knows the marker is there: the
# run's completion writes "Update" over it.
[ "$word" = mainscript ] && "$ZD" write "$DOMAIN" Choice -string E2E-running
{
    flock 9
    printf '%s\n' "$word" >> "$log/words"
} 9>>"$log/lock"

case $word in
    initial)
        echo "Zentrova end-to-end check: start-up"
        "$ZD" write "$DOMAIN" Admin -string Yes
        "$ZD" write "$DOMAIN" Bootloader -string "OpenCore 0.9.7"
        ;;
    _online_check)
        "$ZD" write "$DOMAIN" Networkerror -string No
        ;;
    mainscript)
        echo "Checking the installed kexts ..."
        for kext in Lilu WhateverGreen AppleALC VirtualSMC IntelMausi; do
            sleep 0.2
            echo "  $kext: up to date"
        done
        echo "Done: everything is current."
        ;;
esac
exit 0
