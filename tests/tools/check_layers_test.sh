#!/bin/sh
# tools/check-layers on a small tree: every wrong include is named with its file and line, and
# the allowed ones pass. Usage: check_layers_test.sh CHECK_LAYERS
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/pc" "$tree/hw" "$tree/app" "$tree/radio" "$tree/host/audio" "$tree/base" \
    "$tree/station" "$tree/skim" "$tree/web"
printf '#include "pc/memory.h"\n#include "base/real_mode.h"\n' >"$tree/pc/cpu.h"
printf '#include "hw/hw.h"\n#include "hw/bind.h"\n#include "pc/machine.h"\n' >"$tree/hw/hw.cpp"
printf '#include "hw/hw.h"\n#include "spectrum/bars.h"\n#include <cstdint>\n' >"$tree/app/ok.cpp"
printf '#include "pc/machine.h"\n#include "hw/bind.h"\n#include "radio/receiver.h"\n#include "app/main_loop.h"\n#include <sndfile.h>\n' \
    >"$tree/host/audio/ok.cpp"
printf '#include "station/transcript.h"\n#include "pc/machine.h"\n#include "radio/receiver.h"\n' >"$tree/station/ok.cpp"
printf '#include "skim/spots.h"\n#include "station/utc_clock.h"\n' >"$tree/skim/ok.cpp"
printf '#include "station/key_map.h"\n#include "hw/bind.h"\n#include <emscripten.h>\n' >"$tree/web/ok.cpp"

status=0
"$check" "$tree" >"$tree/out" 2>/dev/null || { echo "a clean tree failed:"; cat "$tree/out"; status=1; }

printf '#include "pc/memory.h"\n#include "hw/hw.h"\n' >"$tree/pc/memory.cpp"
printf '#include "hw/hw.h"\n#include "pc/machine.h"\n#include "../pc/cpu.h"\n' >"$tree/app/bad.cpp"
printf '#include "radio/x.h"\n#include <sndfile.h>\n' >"$tree/radio/bad.cpp"
printf '#include "spectrum/bars.h"\n' >"$tree/host/bad.cpp"
printf '#include "host/launcher.h"\n' >"$tree/station/bad.cpp"
printf '#include "host/skim/skimmer.h"\n#include <fftw3.h>\n' >"$tree/skim/bad.cpp"
printf '#include "host/cli/options.h"\n' >"$tree/web/bad.cpp"
printf 'int x;\n' >"$tree/stray.cpp"
if "$check" "$tree" >"$tree/out" 2>/dev/null; then
    echo "wrong includes passed"
    status=1
fi
for expected in "src/pc/memory.cpp:2: pc includes hw/hw.h" \
    "src/app/bad.cpp:2: system includes pc/machine.h" \
    "src/app/bad.cpp:3: system includes ../pc/cpu.h (a path that climbs out of its folder)" \
    "src/radio/bad.cpp:2: radio includes sndfile.h (a library's header its layer does not list)" \
    "src/station/bad.cpp:1: station includes host/launcher.h" \
    "src/skim/bad.cpp:1: skim includes host/skim/skimmer.h" \
    "src/skim/bad.cpp:2: skim includes fftw3.h (a library's header its layer does not list)" \
    "src/web/bad.cpp:1: web includes host/cli/options.h" \
    "src/host/bad.cpp:1: host includes spectrum/bars.h" \
    "src/stray.cpp: in no layer"; do
    grep -qF "$expected" "$tree/out" || { echo "not reported: $expected"; status=1; }
done
[ "$(wc -l <"$tree/out")" -eq 10 ] || { echo "reported more than the ten:"; cat "$tree/out"; status=1; }
exit $status
