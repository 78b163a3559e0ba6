# SPDX-License-Identifier: Apache-2.0
# bash completion for qxb, svf2qxb, qxbasm, qxbdis and qxbsim: their options, and
# the kinds of file each one takes (names matched without regard to case).

# Adds the folders and the files with one of the extensions ($2...) that start with $1.
_qxb_files()
{
    local cur=$1 name lower ext
    shift
    local IFS=$'\n'
    for name in $(compgen -f -- "$cur"); do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        lower=${name,,}
        for ext in "$@"; do
            if [[ $lower == *."$ext" ]]; then
                COMPREPLY+=("$name")
                break
            fi
        done
    done
}

# Adds the words ($2...) that start with $1; a word ending in '=' or ':' takes what
# follows without a space.
_qxb_words()
{
    local cur=$1 word
    shift
    for word in "$@"; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *[=:] ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# Adds the paths that start with $2, each after the prefix $1 (rbb:unix:PATH).
_qxb_paths()
{
    local prefix=$1 name
    local IFS=$'\n'
    for name in $(compgen -f -- "$2"); do
        COMPREPLY+=("$prefix$name")
    done
}

# The device names of a chain file, one a line.
_qxb_device_names()
{
    [[ -f $1 ]] || return
    grep -o '"name"[[:space:]]*:[[:space:]]*"[^"]*"' -- "$1" 2>/dev/null | sed 's/.*"\([^"]*\)"$/\1/'
}

# Sets _qxb_cur to the value being completed and _qxb_opt to the option it belongs to:
# "--name" for --name=value, "-o " for a value after it, else "". bash splits a word at
# '=' and at ':', so a value such as rbb:unix:PATH comes in pieces; _qxb_cur holds it
# whole and _qxb_keep the part of it before the piece bash replaces.
_qxb_context()
{
    local cword=$COMP_CWORD j
    local word=${COMP_WORDS[cword]}
    local value=$word
    [[ $word == "=" ]] && value=""
    j=$cword
    if [[ $word != "=" ]]; then
        while ((j > 1)) && [[ ${COMP_WORDS[j]} == ":" || ${COMP_WORDS[j - 1]} == ":" ]]; do
            ((j--))
            value=${COMP_WORDS[j]}$value
        done
    fi
    local before=""
    ((j > 0)) && before=${COMP_WORDS[j - 1]}
    _qxb_opt=""
    if [[ $word == "=" ]]; then
        _qxb_opt=$before
    elif [[ $before == "=" ]] && ((j > 1)); then
        _qxb_opt=${COMP_WORDS[j - 2]}
    elif [[ $value == --*=* ]]; then
        _qxb_opt=${value%%=*}
        value=${value#*=}
    elif [[ $before == -* ]]; then
        _qxb_opt="$before "
    fi
    _qxb_cur=$value
    [[ $word == "=" || $word == ":" ]] && word=""
    _qxb_keep=${value%"$word"}
}

# Takes off each reply the part of the value that bash keeps.
_qxb_trim()
{
    [[ -n $_qxb_keep ]] || return 0
    local i
    for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=${COMPREPLY[i]#"$_qxb_keep"}
    done
}

# The value of an option given earlier on the line ($1: --chain), as typed.
_qxb_option_value()
{
    local k
    for ((k = 1; k < COMP_CWORD; k++)); do
        if [[ ${COMP_WORDS[k]} == "$1" ]]; then
            if [[ ${COMP_WORDS[k + 1]} == "=" ]]; then
                echo "${COMP_WORDS[k + 2]}"
            else
                echo "${COMP_WORDS[k + 1]}"
            fi
            return
        fi
    done
}

_qxb()
{
    COMPREPLY=()
    _qxb_context
    case $_qxb_opt in
        --port | "--port ")
            if [[ $_qxb_cur == rbb:unix:* ]]; then
                _qxb_paths rbb:unix: "${_qxb_cur#rbb:unix:}"
            else
                _qxb_words "$_qxb_cur" virtual mmio rbb: rbb:unix: ftdi:
            fi
            ;;
        --chain | "--chain ") _qxb_files "$_qxb_cur" json ;;
        --trace | "--trace ") _qxb_files "$_qxb_cur" vcd ;;
        --scans | "--scans ") _qxb_files "$_qxb_cur" jsonl ;;
        --report | "--report ") _qxb_files "$_qxb_cur" html htm json xml ;;
        --progress) _qxb_words "$_qxb_cur" auto always ;;
        --dry-run) _qxb_words "$_qxb_cur" fresh programmed ;;
        --gpio | "--gpio ") _qxb_words "$_qxb_cur" rmw shadow ;;
        --write-chain | "--write-chain ") _qxb_files "$_qxb_cur" json ;;
        --machine-id | "--machine-id " | "-f " | "-F " | --tck-hz | "--tck-hz ") ;;
        *)
            if [[ $_qxb_cur == -* ]]; then
                _qxb_words "$_qxb_cur" --port= --chain= --trace= --scans= --machine-id= --stats --explain \
                    --report= --progress --progress=always --scan --write-chain= --dry-run --dry-run=programmed --tck-hz= \
                    --no-preflight --gpio= \
                    --version --help -c -f
            else
                _qxb_files "$_qxb_cur" qxb
            fi
            ;;
    esac
    _qxb_trim
}

_svf2qxb()
{
    COMPREPLY=()
    _qxb_context
    case $_qxb_opt in
        "-o ") _qxb_files "$_qxb_cur" qxb qxbs ;;
        --chain | "--chain ") _qxb_files "$_qxb_cur" json ;;
        --device | "--device ")
            local IFS=$'\n'
            _qxb_words "$_qxb_cur" $(_qxb_device_names "$(_qxb_option_value --chain)")
            ;;
        *)
            if [[ $_qxb_cur == -* ]]; then
                _qxb_words "$_qxb_cur" -o --uncompressed --text --no-map --quiet --chain= --device= -h --help --version
            else
                _qxb_files "$_qxb_cur" svf
            fi
            ;;
    esac
}

_qxbasm()
{
    COMPREPLY=()
    _qxb_context
    case $_qxb_opt in
        "-o ") _qxb_files "$_qxb_cur" qxb ;;
        *)
            if [[ $_qxb_cur == -* ]]; then
                _qxb_words "$_qxb_cur" -o -h --help --version
            else
                _qxb_files "$_qxb_cur" qxbs
            fi
            ;;
    esac
}

_qxbdis()
{
    COMPREPLY=()
    _qxb_context
    if [[ $_qxb_opt == --map ]]; then
        _qxb_files "$_qxb_cur" map
    elif [[ $_qxb_cur == -* ]]; then
        _qxb_words "$_qxb_cur" --map --map= -h --help --version
    else
        _qxb_files "$_qxb_cur" qxb
    fi
}

_qxbsim()
{
    COMPREPLY=()
    _qxb_context
    case $_qxb_opt in
        --chain | "--chain ") _qxb_files "$_qxb_cur" json ;;
        --trace | "--trace ") _qxb_files "$_qxb_cur" vcd ;;
        --scans | "--scans ") _qxb_files "$_qxb_cur" jsonl ;;
        --listen | "--listen ")
            if [[ $_qxb_cur == unix:* ]]; then
                _qxb_paths unix: "${_qxb_cur#unix:}"
            else
                _qxb_words "$_qxb_cur" 127.0.0.1:0 unix:
            fi
            ;;
        *) _qxb_words "$_qxb_cur" --chain= --listen= --trace= --scans= --once --keep-state --idle-timeout= --hold-limit= -h --help --version ;;
    esac
    _qxb_trim
}

complete -o filenames -F _qxb qxb
complete -o filenames -F _svf2qxb svf2qxb
complete -o filenames -F _qxbasm qxbasm
complete -o filenames -F _qxbdis qxbdis
complete -o filenames -F _qxbsim qxbsim
