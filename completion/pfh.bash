# bash completion for pfh. Needs bash-completion (_init_completion, _filedir).
# The lists are static, for speed; the docs tests compare them with 'pfh COMMAND --help', so an
# option added to the command fails them until it is added here too.

_pfh() {
  local cur prev words cword split
  _init_completion -s || return

  local commands="list verify fix new clean extract index"
  if ((cword == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi

  # Options of each command: those that take a value, then those that do not.
  local valued flags
  case ${words[1]} in
    list)
      valued="--sort --format"
      flags="--items --reverse --help"
      ;;
    verify)
      valued="--format"
      flags="--quiet --help"
      ;;
    fix)
      valued="--format"
      flags="--force --touch --quiet --help"
      ;;
    new)
      valued="--file-number --name --extension --type --create-time --upload-time --source
              --destination --expiry-time --priority --compression-type --message-type --bid
              --title --keywords --body-description --compression-info --user-filename --format"
      flags="--force --quiet --help"
      ;;
    clean | extract)
      valued="--format"
      flags="--force --quiet --help"
      ;;
    index)
      valued="--files-from --sort --format"
      flags="--recursive -0 --reverse --unique --strict --verified --force --quiet --help"
      ;;
    *)
      return
      ;;
  esac

  # After "--" every word is an operand.
  local i
  for ((i = 2; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir
      return
    fi
  done

  if [[ " ${valued//$'\n'/ } " == *" $prev "* ]]; then
    case $prev in
      --format) mapfile -t COMPREPLY < <(compgen -W "text json" -- "$cur") ;;
      --sort) mapfile -t COMPREPLY < <(compgen -W "upload number name offset" -- "$cur") ;;
      --files-from) _filedir ;;
      --create-time | --upload-time | --expiry-time)
        mapfile -t COMPREPLY < <(compgen -W "now" -- "$cur")
        ;;
      # Texts and numbers: nothing to offer.
    esac
    return
  fi
  # "--name=value" was split into prev and cur above; a flag takes no value.
  $split && return

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$valued $flags" -- "$cur")
    return
  fi
  _filedir
}
complete -F _pfh pfh
