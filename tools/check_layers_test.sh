#!/usr/bin/env bash
# The layer checks' own test: on a copy of the tree, a planted upward
# include, a planted system header above drivers/ and a planted upward call
# (a declaration written by hand, so no include shows it) must each be
# refused, the call by the layer link check of the folder it is planted in.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    grep -zv '^fuzz/corpus/' | xargs -0 cp --parents -t "$work/tree")
}

expect_refused() {
  local what=$1 pattern=$2 output
  if output=$(bash "$work/tree/tools/check_includes.sh" "$work/tree" 2>&1); then
    echo "FAIL: the include check passed $what" >&2
    exit 1
  fi
  grep -q -- "$pattern" <<<"$output" || {
    echo "FAIL: the include check refused $what without naming it: $output" >&2
    exit 1
  }
  echo "refused: $what"
}

copy_tree
bash "$work/tree/tools/check_includes.sh" "$work/tree"
echo 'passes: the tree as it is'

printf '#include "shell/shell.h"\n' >>"$work/tree/door/text.cpp"
expect_refused "door/ including shell/shell.h" "door/text.cpp includes shell/shell.h"

copy_tree
printf '#include "game/game.h"\n' >>"$work/tree/records/records.h"
expect_refused "records/ including the game's chief header" "records/records.h includes game/game.h"

copy_tree
printf '#include <unistd.h>\n' >>"$work/tree/game/reels.cpp"
expect_refused "game/ including <unistd.h>" "game/reels.cpp includes <unistd.h>"

copy_tree
cat >>"$work/tree/door/text.cpp" <<'PLANT'
namespace torvanix {
bool ErrorTrapOn();
bool PlantedUpwardCall() {
  return ErrorTrapOn();
}
}  // namespace torvanix
PLANT
cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
if output=$(cmake --build "$work/build" -j "$(nproc)" --target torvanix_layer_door 2>&1); then
  echo "FAIL: the layer link check let door/ call the shell's ErrorTrapOn" >&2
  exit 1
fi
grep -q "undefined reference to .*ErrorTrapOn" <<<"$output" || {
  echo "FAIL: door/'s layer check failed, but not on the planted call:" >&2
  tail -20 <<<"$output" >&2
  exit 1
}
echo "refused: door/ calling the shell's ErrorTrapOn"
