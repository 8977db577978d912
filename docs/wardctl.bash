# SPDX-License-Identifier: MIT
# bash completion for wardctl                              -*- shell-script -*-
#
# Completes the command in the first position, then the options of that
# command and the global options, user names after --username and file names
# for export-limits and import-limits. The options are those that the
# installed wardctl's usage text of the command lists (wardctl COMMAND
# --help), so the completion offers what the program takes. Needs nothing
# but bash and wardctl: source this file, or install it as
# bash-completion/completions/wardctl.

_wardctl_commands="apply apply-user apply-all apply-many set set-user list
list-user delete delete-user destroy destroy-all destroy-many climits
climits-user list-sessions export-limits import-limits help version -v"

# Reads the usage text of a command: its options into _wardctl_options (a
# short form right before its long form), those that take a free value
# ("--cpu "<value>"") into _wardctl_valued. wardctl is installed in sbin,
# which the path of a user who is not root may lack.
_wardctl_read_usage() {
    local text
    text=$(PATH=$PATH:/usr/local/sbin:/usr/sbin command wardctl "$1" --help 2>/dev/null </dev/null)
    _wardctl_options=$(awk '/^Arguments:/ { f = 1; next }
                            f && /^  -[^-]  --/ { print $1, $2; next }
                            f && /^      --/ { print $1 }' <<<"$text")
    _wardctl_valued=$(awk '/^Arguments:/ { exit } { printf "%s ", $0 }' <<<"$text" | tr -s ' ' |
                      grep -oE -- '--[a-z-]+ "<value>"' | cut -d' ' -f1)
}

_wardctl() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # Global options are accepted only after the command.
    if ((COMP_CWORD <= 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$_wardctl_commands" -- "$cur")
        return
    fi
    local cmd=${COMP_WORDS[1]}
    local _wardctl_options _wardctl_valued
    _wardctl_read_usage "$cmd"

    # bash splits "--name=value" at "=" (COMP_WORDBREAKS): complete the value
    # of the option before it.
    if [[ $cur == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 2)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        --username)
            mapfile -t COMPREPLY < <(compgen -u -- "$cur")
            return
            ;;
        --human)
            mapfile -t COMPREPLY < <(compgen -W "0 1 2" -- "$cur")
            return
            ;;
        --wardid)
            return
            ;;
    esac
    # The limit options take a value or "unlimited".
    if [[ $prev == --* ]] && grep -qxF -- "$prev" <<<"$_wardctl_valued"; then
        mapfile -t COMPREPLY < <(compgen -W "unlimited" -- "$cur")
        return
    fi

    # Each option may be given once, in either of its forms: leave out those
    # already on the line.
    local forms word offered=""
    while read -r forms; do
        local i used=""
        for ((i = 2; i < COMP_CWORD; i++)); do
            for word in $forms; do
                [[ ${COMP_WORDS[i]} == "$word" ]] && used=1
            done
        done
        [[ -z $used ]] && offered+=" $forms"
    done <<<"$_wardctl_options"

    # export-limits and import-limits take one file name: offer files until
    # a word that is neither an option nor an option's value was given.
    if [[ ($cmd == export-limits || $cmd == import-limits) && $cur != -* ]]; then
        local i file=""
        for ((i = 2; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]}
            case $word in
                -* | =) ;;
                *) [[ ${COMP_WORDS[i - 1]} == --human || ${COMP_WORDS[i - 1]} == = ]] || file=1 ;;
            esac
        done
        if [[ -z $file ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
        fi
    fi
    mapfile -t COMPREPLY < <(compgen -W "$offered" -- "$cur")
}

complete -F _wardctl wardctl
