#!/usr/bin/env bash
# Installs the Debian 12 packages Vellumcast needs to build, run and test, and nothing else.
# Safe to run twice: when every package is there it only asks dpkg and returns.
#
# --no-daemon-start: on a machine where no service manager runs (a container, a CI machine),
# the packages' install scripts would start avahi-daemon and cupsd straight from /etc/init.d in
# the machine's own network namespace, where avahi would announce on the real network. With this
# option (the test command's, whose tests start private daemons of their own) a policy-rc.d that
# says no is put in place for the installation only, and only when there is none already. The run
# command installs without it: there the helper needs the packaged daemons running.
set -euo pipefail

keep_daemons_down=0
for argument in "$@"; do
    case $argument in
        --no-daemon-start) keep_daemons_down=1 ;;
        *) echo "install-deps: unknown option $argument" >&2; exit 2 ;;
    esac
done

packages=(
    # build
    cmake g++ make pkg-config
    # Qt 6: widgets, PDF, SVG icons, printing, D-Bus; Xvfb for looking at the windows
    qt6-base-dev qt6-pdf-dev qt6-svg-dev xvfb xauth
    # DNS-SD: the Avahi client library; the daemon, tools and a bus for the tests
    libavahi-client-dev avahi-daemon avahi-utils dbus iproute2
    # printing: libcups, and a scheduler with its tools for the tests
    libcups2-dev cups cups-client cups-ipp-utils
    # the print target's backend talks to the session bus with libdbus
    libdbus-1-dev
    # property lists, logging, JSON, TLS
    libplist-dev libspdlog-dev nlohmann-json3-dev libssl-dev openssl
    # tests
    libgtest-dev libgmock-dev googletest poppler-utils ghostscript
    # tests of the install: the desktop entry's validator, and groff for the manual pages
    desktop-file-utils groff-base
    # Trash and opening files in the desktop's programs
    xdg-utils libglib2.0-bin
    # libFuzzer targets
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi

policy=/usr/sbin/policy-rc.d
placed_policy=0
remove_policy() {
    if [ $placed_policy -eq 1 ]; then
        "${sudo[@]}" rm -f "$policy"
        placed_policy=0
    fi
}
# Interrupted or failed, the machine keeps no policy of ours: every later package's daemons
# would stay down for good.
trap remove_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

service_manager_running() {
    [ -d /run/systemd/system ] && return 0
    case $(cat /proc/1/comm 2>/dev/null) in
        init|openrc-init|runit|runit-init|s6-svscan) return 0 ;;
    esac
    return 1
}

if [ $keep_daemons_down -eq 1 ] && ! service_manager_running && [ ! -e "$policy" ] && [ ! -L "$policy" ]; then
    # noclobber: created only when there is none, so a policy that was already there stays
    # exactly as it was and is never removed.
    if "${sudo[@]}" sh -c "set -C; printf '%s\n' '#!/bin/sh' \
            '# Put here by Vellumcast scripts/install-deps.sh for one installation; removed after it.' \
            'exit 101' > $policy" 2>/dev/null; then
        placed_policy=1
        "${sudo[@]}" chmod 755 "$policy"
    fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
