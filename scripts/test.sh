#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a private environment:
#   - HOME and the XDG folders in a temporary folder, a private D-Bus session bus, offscreen Qt;
#   - as root: avahi-daemon with its own system bus inside a network namespace of our own (the
#     tests run inside it, so nothing is announced on a real network), and a private cupsd on a
#     Unix socket with a file-backed test printer. Without root those tests report themselves
#     skipped, with the reason;
#   - the fuzz targets, built with clang and libFuzzer, each for a few seconds on its corpus.
# Extra arguments go to ctest (for instance -R Trust).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The tests start private daemons of their own: the packaged ones need not start on install.
bash "$root/scripts/install-deps.sh" --no-daemon-start

build=${VC_BUILD_DIR:-$root/build}
VC_BUILD_DIR=$build bash "$root/scripts/build.sh" -DVC_BUILD_TESTS=ON

work=$(mktemp -d /tmp/vellumcast-test.XXXXXX)
# cupsd runs its filters as lp: its folder must not sit inside the private (0700) test folder.
cups_dir=$(mktemp -d /tmp/vellumcast-cups.XXXXXX)
chmod 755 "$cups_dir"
ns=vctest$$
services_up=()
cleanup() {
    local rc=$?
    for s in "${services_up[@]}"; do
        case $s in
            avahi) bash "$root/scripts/testenv/avahi-host.sh" down "$ns" "$work/avahi" || true ;;
            cups) bash "$root/scripts/testenv/cups-private.sh" stop "$cups_dir" || true ;;
        esac
    done
    rm -rf "$work" "$cups_dir"
    exit $rc
}
trap cleanup EXIT INT TERM

# The private environment every test sees.
mkdir -p "$work"/home/{config,data,cache,state} "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
       XDG_CACHE_HOME=$work/home/cache XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/runtime \
       QT_QPA_PLATFORM=offscreen VC_TEST_SCRATCH=$work
unset DISPLAY WAYLAND_DISPLAY LPDEST PRINTER DBUS_SESSION_BUS_ADDRESS

in_ns=()
if [ "$(id -u)" -eq 0 ]; then
    bus_env=$(bash "$root/scripts/testenv/avahi-host.sh" up "$ns" "$work/avahi")
    services_up+=(avahi)
    export "$bus_env" VC_TEST_AVAHI=1
    in_ns=(ip netns exec "$ns")
    eval "$(bash "$root/scripts/testenv/cups-private.sh" start "$cups_dir")"
    services_up+=(cups)
else
    echo "test: not root: avahi-daemon and cupsd cannot be set up here; the tests that need them report themselves skipped" >&2
    export VC_TEST_SKIP_REASON="needs root: the test command starts avahi-daemon and cupsd only as root"
fi

status=0
"${in_ns[@]}" dbus-run-session -- ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
    --timeout 600 "$@" || status=$?

# Fuzz targets: a second, instrumented build with clang.
if [ $# -eq 0 ] && [ "${VC_SKIP_FUZZ:-0}" != 1 ]; then
    fuzz=${VC_FUZZ_BUILD_DIR:-$root/build-fuzz}
    cmake -S "$root" -B "$fuzz" -DVC_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$fuzz" -j"$(nproc)" --target vc_fuzzers
    ctest --test-dir "$fuzz" --output-on-failure -j"$(nproc)" -L fuzz || status=$?
fi
exit $status
