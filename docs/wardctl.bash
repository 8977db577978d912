# SPDX-License-Identifier: MIT
# bash completion for wardctl                              -*- shell-script -*-
#
# Completes the command in the first position, then the options of that
# command and the global options, user names after --username and file names
# for export-limits and import-limits. Needs nothing but bash itself: source
# this file, or install it as bash-completion/completions/wardctl.

_wardctl_commands="apply apply-user apply-all apply-many set set-user list
list-user delete delete-user destroy destroy-all destroy-many climits
climits-user list-sessions export-limits import-limits help version -v"

# The options a command takes besides the global ones.
_wardctl_command_options() {
    local limits="--cpu --nproc --pmem --smem --unlimited --force-save"
    case $1 in
        apply | delete | destroy | climits | list-sessions) echo "--wardid" ;;
        apply-user | delete-user) echo "--username" ;;
        apply-many) echo "$limits" ;;
        set) echo "--wardid $limits" ;;
        set-user) echo "--username $limits" ;;
        climits-user) echo "--username --extended-info" ;;
    esac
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
        --cpu | --nproc | --pmem | --smem)
            mapfile -t COMPREPLY < <(compgen -W "unlimited" -- "$cur")
            return
            ;;
        --wardid)
            return
            ;;
    esac

    # Each option may be given once: leave out those already on the line.
    local options="$(_wardctl_command_options "$cmd") --json --human -w --nowait -h --help"
    local word offered=""
    for word in $options; do
        local i used=""
        for ((i = 2; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
                "$word") used=1 ;;
                -w | --nowait) [[ $word == -w || $word == --nowait ]] && used=1 ;;
                -h | --help) [[ $word == -h || $word == --help ]] && used=1 ;;
            esac
        done
        [[ -z $used ]] && offered+=" $word"
    done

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
