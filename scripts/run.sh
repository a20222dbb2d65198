#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main application (extra arguments are passed
# on, for instance PDF files to add to the Print Queue).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${VC_BUILD_DIR:-$root/build}
VC_BUILD_DIR=$build bash "$root/scripts/build.sh" -DVC_BUILD_TESTS=OFF
if [ -x "$build/bin/Vellumcast" ]; then
    exec "$build/bin/Vellumcast" "$@"
fi
exec "$build/libexec/vellumcast/VellumcastHelper" "$@"
