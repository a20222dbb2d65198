#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a private environment:
#   - HOME and the XDG folders in a temporary folder, a private D-Bus session bus (it starts
#     programs only from a private folder of activation files), offscreen Qt;
#   - as root: avahi-daemon with its own system bus inside a network namespace of our own (the
#     tests run inside it, so nothing is announced on a real network), a second such host in a
#     namespace joined to the first by a veth pair (for a peer program on another host: the
#     tests get its namespace, address and bus in VC_TEST_PEER_*), and a private cupsd on a
#     Unix socket with a file-backed test printer and the print target's queue, whose backend
#     hands its jobs to the private session bus. Without root those tests report themselves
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
# The session buses' sockets: each user's at BUS_ROOT/<uid>/bus, in a folder of that user's, as
# a desktop session's is at /run/user/<uid>/bus; a path, not an abstract socket, because the
# print target's backend runs outside the tests' network namespace.
bus_root=$(mktemp -d /tmp/vellumcast-bus.XXXXXX)
chmod 755 "$bus_root"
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
    rm -rf "$work" "$cups_dir" "$bus_root"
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

# The session bus starts programs only from this folder of activation files: a test that puts
# one there sees the program started the way a desktop session's bus starts it.
activation_home=$work/activation-home
mkdir -p "$activation_home/data/dbus-1/services"
export VC_TEST_ACTIVATION_HOME=$activation_home VC_TEST_BUS_ROOT=$bus_root
# Print jobs of the tests are printed as this user (the backend refuses root's); the test session
# bus is that user's: it lets the user in, as a desktop session's bus lets its own user in.
print_user=nobody
bus_dir=$bus_root/$(id -u "$print_user")
mkdir -m 700 "$bus_dir"
bus_users=
if [ "$(id -u)" -eq 0 ]; then
    chown "$print_user" "$bus_dir"
    bus_users="<allow user=\"$print_user\"/>"
    export VC_TEST_PRINT_USER=$print_user
fi
cat > "$work/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$bus_dir/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$activation_home/data/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    $bus_users
  </policy>
  <limit name="service_start_timeout">60000</limit>
</busconfig>
CONF

in_ns=()
if [ "$(id -u)" -eq 0 ]; then
    # Registered before it starts, so that a failure half way still tears down what did start.
    services_up+=(avahi)
    host_env=$(bash "$root/scripts/testenv/avahi-host.sh" up-pair "$ns" "$work/avahi")
    while IFS= read -r line; do export "$line"; done <<< "$host_env"
    export VC_TEST_AVAHI=1
    in_ns=(ip netns exec "$ns")
    eval "$(VC_BUILD_DIR=$build bash "$root/scripts/testenv/cups-private.sh" start "$cups_dir")"
    services_up+=(cups)
else
    echo "test: not root: avahi-daemon and cupsd cannot be set up here; the tests that need them report themselves skipped" >&2
    export VC_TEST_SKIP_REASON="needs root: the test command starts avahi-daemon and cupsd only as root"
fi

status=0
"${in_ns[@]}" dbus-run-session --config-file="$work/session-bus.conf" -- ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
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
