# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for zlv: its commands, each command's options, and file
# names where a command takes a FILE. Installed as
# share/bash-completion/completions/zlv. The lists below are checked against
# zlv's own option table by the unit tests (CompletionTest), so they cannot
# drift from what zlv accepts.

_zlv()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="discover listen send ping record replay bridge history board status clients"

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands help --help -h --version" -- "$cur"))
        return
    fi

    local options files=
    case ${COMP_WORDS[1]} in
        discover) options="--wait --help -h --version" ;;
        listen) options="--old --id --raw --once --count -c --timeout -W --typ --address --train --json --wait --quiet -q --help -h --version" ;;
        send) options="--old --id --wait --lenient --raw --count -c --rate --help -h --version" ;;
        ping) options="--count -c --interval -i --timeout -W --id --wait --help -h --version" ;;
        record) options="--old --id --once --count -c --wait --quiet -q --help -h --version"; files=1 ;;
        replay) options="--speed --id --wait --help -h --version"; files=1 ;;
        bridge) options="--nats --site --prefix --nats-creds --nats-user-file --nats-token-file --nats-tls-ca --nats-tls-cert
            --nats-tls-key --jetstream --stream --subjects --max-age --max-bytes --replicas --state-file --http --http-token-file
            --quiet -q --help -h --version" ;;
        history) options="--http --since --nats --prefix --stream --nats-creds --nats-user-file --nats-token-file --nats-tls-ca
            --nats-tls-cert --nats-tls-key --help -h --version" ;;
        status | clients) options="--http --json --help -h --version" ;;
        board) options="--http --watch --json --help -h --version" ;;
        help)
            [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return
            ;;
        *) return ;;
    esac

    # After an option that takes a value there is nothing to offer.
    case $prev in
        --wait | --id | --count | -c | --interval | -i | --timeout | -W | --speed | --nats | --site | --prefix | \
            --typ | --address | --train | --http | --rate) return ;;
        --nats-creds | --nats-user-file | --nats-token-file | --nats-tls-ca | --nats-tls-cert | --nats-tls-key) return ;;
        --stream | --subjects | --max-age | --max-bytes | --replicas | --state-file | --http-token-file) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [ -n "$files" ]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _zlv zlv
