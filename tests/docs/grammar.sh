# SPDX-License-Identifier: MIT
# Shared by the documentation tests: the commands and options of the grammar,
# as the built wardctl states them.
#   grammar_commands DIR [WARDCTL]
# prints the commands listed in DIR/commands.txt, one per line. When the
# built wardctl is given and exists, its own command list (the Commands
# section of the usage text it prints without a command) must be the same
# list in the same order, so the documentation cannot drift from the program.
grammar_commands() {
    local dir=$1 bin=${2:-}
    if [[ -n $bin && -x $bin ]]; then
        local built
        built=$("$bin" </dev/null | awk '/^Commands:/ { f = 1; next }
                                          /^Arguments:/ { f = 0 }
                                          f && /^  [^ ]/ { print $1 }')
        if [[ $built != "$(cat "$dir/commands.txt")" ]]; then
            echo "FAIL: the commands of $bin differ from $dir/commands.txt:" >&2
            diff <(echo "$built") "$dir/commands.txt" >&2
            return 1
        fi
    fi
    cat "$dir/commands.txt"
}

#   grammar_options WARDCTL COMMAND
# prints the options that COMMAND's usage text (wardctl COMMAND --help) lists,
# one per line, a short form right before its long form; fails when it
# lists none. The documentation is checked against these, so an option added
# to the program and not to the documentation fails the tests.
grammar_options() {
    local options
    options=$("$1" "$2" --help </dev/null | awk '/^Arguments:/ { f = 1; next }
                                               f && /^  -[^-]  --/ { print $1; print $2; next }
                                               f && /^      --/ { print $1 }')
    if [[ -z $options ]]; then
        echo "FAIL: $1 $2 --help lists no options" >&2
        return 1
    fi
    echo "$options"
}
