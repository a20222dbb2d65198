#!/usr/bin/env bash
# Configures and builds the tree into ${VC_BUILD_DIR:-build}. Extra arguments go to cmake.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VC_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" "$@" >/dev/null
# Test discovery runs the test binaries at build time; some create a QApplication.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cmake --build "$build" -j"$(nproc)"
