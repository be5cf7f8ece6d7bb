# bash completion for fieldscope: options, template names and formats.
_fieldscope() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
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
            COMPREPLY=($(compgen -W "ansi text json html" -- "$cur"))
            return ;;
        -o | --offset | --timeout | --goto | --find | --choice | --ansi-codepage)
            return ;;
    esac
    if [[ $cur == --color=* || $cur == --colour=* ]]; then
        COMPREPLY=($(compgen -P "${cur%%=*}=" -W "auto always never" -- "${cur#*=}"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-t --template --templates -o --offset --format --color --color=auto
            --color=always --color=never --no-pager --timeout --list --goto --find --yes --no --choice
            --ansi-codepage -h --help --version" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _fieldscope fieldscope
