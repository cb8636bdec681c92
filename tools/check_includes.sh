#!/usr/bin/env bash
# The folders stand in one order and each includes only the headers of the
# folders below it, chief headers too:
#   drivers < door < records < game < server, watch < shell
# (server and watch stand side by side: neither includes the other). Only
# drivers/ includes the operating system's headers; the folders above reach
# the system through it. Checks the tree at $1 (default: this checkout).
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"
declare -A rank=([drivers]=1 [door]=2 [records]=3 [game]=4 [server]=5 [watch]=5 [shell]=6)
status=0

refuse() {
  echo "$1" >&2
  status=1
}

# A header of a folder the file may not use.
check_folder_include() {
  local file=$1 folder=$2 header=$3 other=${3%%/*}
  [ -n "${rank[$other]:-}" ] || return 0
  [ "$other" != "$folder" ] || return 0
  [ "${rank[$other]}" -lt "${rank[$folder]}" ] && return 0
  refuse "$file includes $header: $other/ does not stand below $folder/"
}

# Outside drivers/, an angle include is the C++ library's own: no .h, no
# folder.
check_system_include() {
  local file=$1 folder=$2 header=$3
  [ "$folder" != drivers ] || return 0
  [[ "$header" == *.h || "$header" == */* ]] || return 0
  refuse "$file includes <$header>: only drivers/ includes the system's headers"
}

for folder in "${!rank[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r header; do
      check_folder_include "$file" "$folder" "$header"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    while IFS= read -r header; do
      check_system_include "$file" "$folder" "$header"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
  done
done
exit $status
