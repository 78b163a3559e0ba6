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

# Adds the words ($2...) that start with $1; a word ending in '=' takes its value
# without a space.
_qxb_words()
{
    local cur=$1 word
    shift
    for word in "$@"; do
        [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# Sets _qxb_cur to the word being completed and _qxb_opt to the option whose value it
# is: "--name" for --name=value (bash splits at '='), "-o" for a value after it, else "".
_qxb_context()
{
    local cword=$COMP_CWORD
    _qxb_cur=${COMP_WORDS[cword]}
    local prev=""
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    _qxb_opt=""
    if [[ $_qxb_cur == "=" ]]; then
        _qxb_opt=$prev
        _qxb_cur=""
    elif [[ $prev == "=" ]] && ((cword > 1)); then
        _qxb_opt=${COMP_WORDS[cword - 2]}
    elif [[ $_qxb_cur == --*=* ]]; then
        _qxb_opt=${_qxb_cur%%=*}
        _qxb_cur=${_qxb_cur#*=}
    elif [[ $prev == -* ]]; then
        _qxb_opt="$prev "
    fi
}

_qxb()
{
    COMPREPLY=()
    _qxb_context
    case $_qxb_opt in
        --port | "--port ") _qxb_words "$_qxb_cur" virtual mmio rbb: rbb:unix: ;;
        --chain | "--chain ") _qxb_files "$_qxb_cur" json ;;
        --trace | "--trace ") _qxb_files "$_qxb_cur" vcd ;;
        --scans | "--scans ") _qxb_files "$_qxb_cur" jsonl ;;
        --progress) _qxb_words "$_qxb_cur" auto always ;;
        --dry-run) _qxb_words "$_qxb_cur" fresh programmed ;;
        --gpio | "--gpio ") _qxb_words "$_qxb_cur" rmw shadow ;;
        --write-chain | "--write-chain ") _qxb_files "$_qxb_cur" json ;;
        --machine-id | "--machine-id " | "-f " | "-F " | --tck-hz | "--tck-hz ") ;;
        *)
            if [[ $_qxb_cur == -* ]]; then
                _qxb_words "$_qxb_cur" --port= --chain= --trace= --scans= --machine-id= --stats --explain \
                    --progress --progress=always --scan --write-chain= --dry-run --dry-run=programmed --tck-hz= \
                    --gpio= \
                    --version --help -c -f
            else
                _qxb_files "$_qxb_cur" qxb
            fi
            ;;
    esac
}

_svf2qxb()
{
    COMPREPLY=()
    _qxb_context
    case $_qxb_opt in
        "-o ") _qxb_files "$_qxb_cur" qxb qxbs ;;
        --chain | "--chain ") _qxb_files "$_qxb_cur" json ;;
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
    if [[ $_qxb_cur == -* ]]; then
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
        --listen | "--listen ") _qxb_words "$_qxb_cur" 127.0.0.1:0 unix: ;;
        *) _qxb_words "$_qxb_cur" --chain= --listen= --trace= --scans= --once --idle-timeout= -h --help --version ;;
    esac
}

complete -o filenames -F _qxb qxb
complete -o filenames -F _svf2qxb svf2qxb
complete -o filenames -F _qxbasm qxbasm
complete -o filenames -F _qxbdis qxbdis
complete -o filenames -F _qxbsim qxbsim
