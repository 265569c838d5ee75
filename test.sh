#!/usr/bin/env bash
# Builds KIVO and runs every test: ./test.sh [--sanitize]
# --sanitize builds into build-sanitize with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/setup.sh"
build="$here/build" flags=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  build="$here/build-sanitize" flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_SANITIZE=ON)
  # Leaks are errors too, except those of the desktop libraries named in tools/lsan.supp;
  # GTK's accessibility bridge is kept out, as its leaks pass through frames LSan cannot trace.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS="suppressions=$here/tools/lsan.supp" NO_AT_BRIDGE=1
fi
cmake -S "$here" -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
# Window tests need an X display: give them a virtual one.
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)" --timeout 600
