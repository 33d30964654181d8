#!/bin/sh
# Fails when mandoc or groff has anything to say about a manual page, or it
# has a macro in mid-line, or when a plain text page (*.txt, for a console without man) holds anything
# but printable ASCII in lines of 79 columns at most.
# Usage: docs/lint-man.sh PAGE...
status=0
for page in "$@"; do
    case $page in
    *.txt) out=$(LC_ALL=C awk -v f="$page" '
            length > 79 { print f ":" FNR ": over 79 columns" }
            /[^ -~]/ { print f ":" FNR ": not printable ASCII" }
            / $/ { print f ":" FNR ": trailing blank" }' "$page") ;;
    # A macro after other text on a line is printed, not obeyed.
    *) out=$( (mandoc -T lint -W style "$page"; groff -ww -z -man "$page"
               grep -n -E '[^[:space:]][[:space:]]+\.(B|I|R|BI|BR|IB|IR|RB|RI|SH|SS|TP|TQ|PP|IP|EX|EE)([[:space:]]|$)' "$page" |
                   sed "s|^|$page:|; s|\$| (a macro in mid-line)|") 2>&1) ;;
    esac
    if [ -n "$out" ]; then
        printf '%s\n' "$out"
        status=1
    fi
done
[ $status = 0 ] && echo "$# pages: no warnings"
exit $status
