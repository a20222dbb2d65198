#!/usr/bin/env bash
# A private mDNS host for the tests: a network namespace with only loopback, its own D-Bus
# system bus and its own avahi-daemon. Nothing runs in the machine's own network namespace, so
# no announcement ever reaches a real network.
#   avahi-host.sh up NS DIR     create namespace NS, start bus and daemon with state in DIR;
#                               prints the DBUS_SYSTEM_BUS_ADDRESS clients in NS need
#   avahi-host.sh up-pair NS DIR
#                               the same, and a second host: namespace NSp joined to NS by a
#                               veth pair (NS 10.77.0.1, NSp 10.77.0.2), with its own bus and
#                               daemon (state in DIR/peer); prints the line for NS, then
#                               VC_TEST_PEER_NS, VC_TEST_PEER_ADDRESS and VC_TEST_PEER_BUS
#   avahi-host.sh down NS DIR   stop every bus and daemon, delete the namespaces
# Needs root (ip netns, mount).
set -euo pipefail
cmd=$1 ns=$2 dir=$(realpath -m "$3")
peer=${ns}p

add_namespace() {   # NS
    ip netns add "$1"
    ip -n "$1" link set lo up
    # avahi skips interfaces without MULTICAST; loopback has none by default.
    ip -n "$1" link set lo multicast on
}

# Starts a system bus and avahi-daemon for namespace NS with state in DIR, announcing on the
# interfaces IFACES; prints the bus address once the daemon is ready.
start_host() {   # NS DIR IFACES
    local ns=$1 dir=$2 ifaces=$3
    mkdir -p "$dir/run"
    cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
    cat > "$dir/avahi-daemon.conf" <<CONF
[server]
host-name=$ns
use-ipv4=yes
use-ipv6=no
allow-interfaces=$ifaces
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
CONF
    dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=3 3>"$dir/dbus.pid" >/dev/null
    local bus="unix:path=$dir/system_bus_socket"
    # avahi-daemon keeps its pid file and socket at the fixed /run/avahi-daemon: bind a folder of
    # our own there inside the namespace's private mount namespace. Foreground: -D logs to syslog only.
    mkdir -p /run/avahi-daemon
    ip netns exec "$ns" sh -c "mount --bind '$dir/run' /run/avahi-daemon && \
        DBUS_SYSTEM_BUS_ADDRESS=$bus exec avahi-daemon -f '$dir/avahi-daemon.conf' \
        --no-drop-root --no-chroot --no-rlimits" >"$dir/avahi.log" 2>&1 </dev/null &
    echo $! > "$dir/avahi.pid"
    for _ in $(seq 200); do
        if grep -q 'Server startup complete' "$dir/avahi.log"; then
            echo "$bus"
            return 0
        fi
        kill -0 "$(cat "$dir/avahi.pid")" 2>/dev/null || { cat "$dir/avahi.log" >&2; echo "avahi-daemon died" >&2; return 1; }
        sleep 0.05
    done
    cat "$dir/avahi.log" >&2; echo "avahi-daemon not ready after 10 s" >&2; return 1
}

up() {
    add_namespace "$ns"
    echo "DBUS_SYSTEM_BUS_ADDRESS=$(start_host "$ns" "$dir" lo)"
}

up_pair() {
    add_namespace "$ns"
    add_namespace "$peer"
    ip link add vc0 netns "$ns" type veth peer name vc0 netns "$peer"
    ip -n "$ns" addr add 10.77.0.1/24 dev vc0
    ip -n "$ns" link set vc0 up
    ip -n "$peer" addr add 10.77.0.2/24 dev vc0
    ip -n "$peer" link set vc0 up
    local bus peer_bus
    bus=$(start_host "$ns" "$dir" lo,vc0)
    peer_bus=$(start_host "$peer" "$dir/peer" vc0)
    echo "DBUS_SYSTEM_BUS_ADDRESS=$bus"
    echo "VC_TEST_PEER_NS=$peer"
    echo "VC_TEST_PEER_ADDRESS=10.77.0.2"
    echo "VC_TEST_PEER_BUS=$peer_bus"
}

stop_host() {   # NS DIR
    local ns=$1 dir=$2 pids=""
    for f in "$dir/avahi.pid" "$dir/dbus.pid"; do
        [ -s "$f" ] || continue
        pid=$(cat "$f"); kill "$pid" 2>/dev/null && pids="$pids $pid"; rm -f "$f"
    done
    for pid in $pids; do
        for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    if ip netns list | awk '{print $1}' | grep -qx "$ns"; then
        ip netns pids "$ns" | xargs -r kill -KILL 2>/dev/null || true
        ip netns del "$ns"
    fi
}

down() {
    stop_host "$peer" "$dir/peer"
    stop_host "$ns" "$dir"
}

case "$cmd" in
up) up ;;
up-pair) up_pair ;;
down) down ;;
*) echo "usage: $0 up|up-pair|down NS DIR" >&2; exit 2 ;;
esac
