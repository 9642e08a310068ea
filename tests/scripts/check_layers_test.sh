#!/usr/bin/env bash
# scripts/check-layers on scratch copies of the engine: an include up a layer, in every form the
# compiler takes, a call up a layer outside the upward-call headers and a call between folders on
# one layer each fail the check;
# the copy as it is, an include down a layer by a relative path and a declared upward call pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# The engine's objects stand in small: window defines two functions, core calls the one that
# engine/core/window_side.h declares; a call to the other is added where a case wants it.
objects=$scratch/build/engine/CMakeFiles/engine.dir
compile() {  # folder name source
  mkdir -p "$scratch/sources/$1" "$objects/$1"
  echo "$3" >"$scratch/sources/$1/$2.cpp"
  "${CXX:-c++}" -c "$scratch/sources/$1/$2.cpp" -o "$objects/$1/$2.cpp.o"
}
compile window window_side 'int PumpWindowMessages() { return 0; } int CountOpenWindows() { return 1; }'
compile core pump 'int PumpWindowMessages(); int PumpOnce() { return PumpWindowMessages(); }'
compile window engine 'int PumpOnce(); int RunFrame() { return PumpOnce(); }'

# A copy of what the check reads; fresh puts it back as it was.
mkdir -p "$scratch/tree/scripts"
cp "$top/scripts/check-layers" "$scratch/tree/scripts/"
cp -r "$top/engine" "$scratch/tree/"
fresh() {
  find "$scratch/tree/engine" -name 'probe.*' -delete
  cp "$top/README.md" "$scratch/tree/"
  rm -f "$objects/core/count.cpp.o" "$objects/font/caption.cpp.o"
}
# expect pass|fail what [text the report must hold]
expect() {
  local output verdict=pass
  output=$("$scratch/tree/scripts/check-layers" "$scratch/build" 2>&1) || verdict=fail
  if [ "$verdict" != "$1" ]; then
    echo "FAILED: $2: the check should $1 but did not; it said:"
    echo "$output"
    failures=$((failures + 1))
  elif [ -n "${3:-}" ] && [[ "$output" != *"$3"* ]]; then
    echo "FAILED: $2: the report does not say \"$3\"; it said:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}
# include pass|fail file line [text]: the line as the copy's only change
include() {
  fresh
  mkdir -p "$(dirname "$scratch/tree/$2")"
  printf '%b\n' "$3" >"$scratch/tree/$2"
  expect "$1" "$2: $3" "${4:-}"
}

fresh
expect pass "the copy as it is"

up="includes engine/window/engine.h, which is not below"
include fail engine/core/probe.cpp '#include "engine/window/engine.h"' "engine/core/probe.cpp:1 $up"
include fail engine/core/probe.cpp '   #include "engine/window/engine.h"' "$up"
include fail engine/core/probe.cpp '#  include "engine/window/engine.h"' "$up"
include fail engine/core/probe.cpp '#\tinclude\t"engine/window/engine.h"' "$up"
include fail engine/core/probe.cpp '#include"engine/window/engine.h"' "$up"
include fail engine/core/probe.h '#include <engine/window/engine.h>' "engine/core/probe.h:1 $up"
include fail engine/core/probe.cpp '#include "../window/engine.h"' "$up"
include fail engine/core/probe.cpp '#include "engine/graphics/../window/engine.h"' "$up"
include fail engine/graphics/draw/probe.cpp '#include "../../window/engine.h"' "$up"
include fail engine/softrender/probe.h '#include "../graphics/calls_above.h"' \
  "includes engine/graphics/calls_above.h, which is not below engine/softrender/"
include fail engine/font/probe.cpp '#include "../sound/sound.h"' "which is not below engine/font/"
include pass engine/window/probe.cpp '#include "../core/log.h"'
include pass engine/graphics/draw/probe.cpp '#include "../device/graphics_state.h"'
include pass engine/core/probe.cpp '#include "log.h"'

fresh
compile core count 'int CountOpenWindows(); int CountedWindows() { return CountOpenWindows(); }'
expect fail "core calls a window function no upward-call header declares" \
  "engine/core/count.cpp uses CountOpenWindows() from engine/window/, which is not below engine/core/"

fresh
compile sound beep 'int StartBeep() { return 0; }'
compile font caption 'int StartBeep(); int Caption() { return StartBeep(); }'
expect fail "font calls a function of sound, on its own layer" \
  "engine/font/caption.cpp uses StartBeep() from engine/sound/, which is not below engine/font/"

fresh
sed -i 's|`engine/core/window_side.h`, ||' "$scratch/tree/README.md"
expect fail "the README no longer names engine/core/window_side.h" \
  "engine/core/pump.cpp uses PumpWindowMessages() from engine/window/"

[ $failures -eq 0 ] && echo "check-layers: every case as expected"
exit $((failures != 0))
