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
      valued="--sort --format --columns"
      flags="--items --reverse --follow --help"
      ;;
    verify)
      valued="--format"
      flags="--quiet --progress --help"
      ;;
    fix)
      valued="--format"
      flags="--force --touch --quiet --progress --help"
      ;;
    new)
      valued="--file-number --name --extension --type --create-time --upload-time --source
              --destination --expiry-time --priority --compression-type --message-type --bid
              --title --keywords --body-description --compression-info --user-filename --format"
      flags="--force --quiet --progress --help"
      ;;
    clean | extract)
      valued="--format"
      flags="--force --quiet --progress --help"
      ;;
    index)
      valued="--files-from --sort --format"
      flags="--recursive -0 --reverse --unique --strict --verified --force --quiet --progress --help"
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
      --format)
        if [[ ${words[1]} == list ]]; then
          mapfile -t COMPREPLY < <(compgen -W "text json csv html" -- "$cur")
        else
          mapfile -t COMPREPLY < <(compgen -W "text json" -- "$cur")
        fi
        ;;
      --columns)
        # The name after the last comma, the ones before it kept.
        local columns="file_number file_name file_extension file_size create_time
                       last_modified_time seu_flag file_type body_checksum header_checksum
                       body_offset source ax25_uploader upload_time download_count destination
                       ax25_downloader download_time expiry_time priority compression_type
                       mbl_message_type bid title keywords body_description compression_info
                       user_filename offset length name_ext file piece"
        local before=""
        [[ $cur == *,* ]] && before=${cur%,*},
        mapfile -t COMPREPLY < <(compgen -P "$before" -W "$columns" -- "${cur##*,}")
        compopt -o nospace 2>/dev/null
        ;;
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
