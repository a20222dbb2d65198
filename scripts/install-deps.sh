#!/usr/bin/env bash
# Installs the Debian 12 packages Vellumcast needs to build, run and test, and nothing else.
# Safe to run twice: when every package is there it only asks dpkg and returns.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    # Qt 6: widgets, PDF, printing, D-Bus; Xvfb for looking at the windows
    qt6-base-dev qt6-pdf-dev xvfb xauth
    # DNS-SD: the Avahi client library; the daemon, tools and a bus for the tests
    libavahi-client-dev avahi-daemon avahi-utils dbus iproute2
    # printing: libcups, and a scheduler with its tools for the tests
    libcups2-dev cups cups-client cups-ipp-utils
    # property lists, logging, JSON, TLS
    libplist-dev libspdlog-dev nlohmann-json3-dev libssl-dev openssl
    # tests
    libgtest-dev libgmock-dev googletest poppler-utils ghostscript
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
# Packaged daemons (avahi-daemon, cupsd) must never start on install: in a machine's own network
# namespace avahi would announce on the real network. A policy-rc.d that says no keeps them down.
if [ ! -x /usr/sbin/policy-rc.d ]; then
    "${sudo[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d"
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
