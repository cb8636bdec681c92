#!/usr/bin/env bash
# The folders stand in one order, drivers < door < records < game <
# server, watch < shell, and each includes only the headers of those below
# it; server and watch stand side by side and include nothing of each other.
# The one reach upward is to a folder's chief header, which holds only its
# shared records.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([drivers]=1 [door]=2 [records]=3 [game]=4 [server]=5 [watch]=5 [shell]=6)
chief=" door/door.h records/records.h game/game.h shell/shell.h "
status=0
for folder in "${!rank[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r header; do
      other=${header%%/*}
      [ -n "${rank[$other]:-}" ] || continue
      if [ "${rank[$other]}" -eq "${rank[$folder]}" ] && [ "$other" != "$folder" ]; then
        echo "$file includes $header: $other/ stands beside $folder/" >&2
        status=1
        continue
      fi
      [ "${rank[$other]}" -gt "${rank[$folder]}" ] || continue
      [[ "$chief" == *" $header "* ]] && continue
      echo "$file includes $header: $other/ stands above $folder/" >&2
      status=1
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done
exit $status
