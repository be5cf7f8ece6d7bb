# bash completion for fieldscope: options, template names and formats.
_fieldscope() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cword=$COMP_CWORD
    local -a words=("${COMP_WORDS[@]}")
    # "--color=a" comes as three words (--color, =, a) when "=" breaks words,
    # as it does by default, else as one.
    local valueOf="" prefix=""
    if [[ $cur == "=" ]]; then
        valueOf=$prev cur=""
    elif [[ $prev == "=" ]]; then
        valueOf=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $cur == --*=* ]]; then
        valueOf=${cur%%=*} prefix="${cur%%=*}=" cur=${cur#*=}
    fi
    case $valueOf in
        --color | --colour)
            COMPREPLY=($(compgen -P "$prefix" -W "auto always never" -- "$cur"))
            return ;;
    esac
    case $prev in
        -t | --template)
            # The template names, from the same folders a run would search.
            local i folder=()
            for ((i = 1; i < cword; i++)); do
                [[ ${words[i]} == --templates ]] && folder=(--templates "${words[i+1]}")
            done
            COMPREPLY=($(compgen -W "$("${words[0]}" "${folder[@]}" --list 2>/dev/null | awk '{print $1}')" -- "$cur"))
            [[ $cur == */* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
            return ;;
        --templates)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --format)
            COMPREPLY=($(compgen -W "ansi text json tree html" -- "$cur"))
            return ;;
        -o | --offset | -D | --timeout | --goto | --find | --choice | --ansi-codepage | -j | --jobs | --label)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-t --template --templates -o --offset -D --format --color --color=auto
            --color=always --color=never --no-pager --no-viewer --timeout -j --jobs --label --diff --list --verbose --detect --goto --find --yes --no --choice
            --ansi-codepage -h --help --version" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _fieldscope fieldscope
