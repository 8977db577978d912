# SPDX-License-Identifier: MIT
# bash completion for wardctl-top                          -*- shell-script -*-
#
# Completes the options, the sort keys after -s, user names after -u and file
# names after -o. Source this file, or install it as
# bash-completion/completions/wardctl-top.

_wardctl_top() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [[ $cur == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
        -s | --sort)
            mapfile -t COMPREPLY < <(compgen -W "cpu memory faults user uid swap tasks hits kills throttled refused" -- "$cur")
            return
            ;;
        -u | --user)
            mapfile -t COMPREPLY < <(compgen -u -- "$cur")
            return
            ;;
        -o | --output)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        -d | --delay | -n | --iterations)
            return
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "-b --batch --json -d --delay -n --iterations -s --sort
        -r --reverse -u --user -l --near --prometheus -o --output --facility -h --help" -- "$cur")
}
complete -F _wardctl_top wardctl-top
