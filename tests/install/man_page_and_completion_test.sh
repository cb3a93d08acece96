#!/usr/bin/env bash
# The man page written at build time lists every option of the program's
# --help and no other, with the values it names; the bash completion offers
# the options and the values of --help. Usage: man_page_and_completion_test.sh BUILD SOURCE
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

help=$("$build/orvantis_gauge" --help)
page=$build/orvantis_gauge.1
[ -f "$page" ] || { echo "no man page $page" >&2; exit 1; }
# "  --format text|json|csv  ...": each option with the value it names.
help_options=$(grep -oE -- '^ +(-[a-z],)?--[a-z][a-z-]*( [^ ]+)?' <<< "$help" | sed -E 's/^ +(-[a-z],)?//' | sort)
page_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH EXIT/p' "$page" |
    sed -nE 's/^\.BI? "?(\\-[a-z], )?((\\-){2}[a-z][a-z\\-]*) ?"? ?(.*)$/\2 \4/p' |
    sed -E 's/\\-/-/g; s/ +$//' | sort)
if [ "$help_options" != "$page_options" ]; then
    fail "the man page's options differ from --help:"
    diff <(echo "$help_options") <(echo "$page_options") >&2 || true
else
    echo "ok: the man page has the $(wc -l <<< "$help_options") options of --help"
fi
if command -v man >/dev/null; then
    # Long words (the JSON line of --progress) may not fit a line: that is no fault.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null | grep -v "cannot adjust line" || true)
    [ -z "$warnings" ] || fail "man reports: $warnings"
fi

# The completion, as bash runs it: the words typed so far, the completions offered.
completions() {
    PATH=$build:$PATH bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _orvantis_gauge; printf "%s\n" "${COMPREPLY[@]}"' - "$source_dir/dist/orvantis_gauge.bash-completion" "$@"
}
check_completions() {
    local expected=$1
    shift
    local offered
    offered=$(completions "$@" | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$offered" != "$expected" ]; then
        fail "completing '$*': offered '$offered', expected '$expected'"
    else
        echo "ok: completing '$*'"
    fi
}
check_completions "--format" orvantis_gauge --form
check_completions "csv json partial text" orvantis_gauge --format ""
check_completions "us-ft" orvantis_gauge --z-unit u
check_completions "" orvantis_gauge --threads ""
check_completions "--zone-field --zones --zones-out" orvantis_gauge --zo
check_completions "$source_dir/README.md" orvantis_gauge --report "$source_dir/READ"
check_completions "$(sed 's/ .*//' <<< "$help_options" | sort | tr '\n' ' ' | sed 's/ $//')" orvantis_gauge --
[ "$failures" -eq 0 ]
