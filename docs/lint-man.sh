#!/bin/sh
# Fails when mandoc or groff has anything to say about a manual page.
# Usage: docs/lint-man.sh PAGE...
status=0
for page in "$@"; do
    out=$( (mandoc -T lint -W style "$page"; groff -ww -z -man "$page") 2>&1)
    if [ -n "$out" ]; then
        printf '%s\n' "$out"
        status=1
    fi
done
[ $status = 0 ] && echo "$# pages: no warnings"
exit $status
