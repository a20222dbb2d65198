#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main application (extra arguments are passed
# on, for instance PDF files to add to the Print Queue).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Without --no-daemon-start: the packaged avahi-daemon and cupsd may start as they install, since
# the helper needs them running.
bash "$root/scripts/install-deps.sh"
build=${VC_BUILD_DIR:-$root/build}
VC_BUILD_DIR=$build bash "$root/scripts/build.sh" -DVC_BUILD_TESTS=OFF

# The helper advertises through avahi-daemon and prints through cupsd. Without them the program
# still runs, so say plainly which one is missing and how to start it.
as_root=sudo
[ "$(id -u)" -eq 0 ] && as_root=
start_command() { # the service's name for the service manager, the command without one
    if [ -d /run/systemd/system ]; then
        echo "${as_root:+$as_root }systemctl start $1"
    else
        echo "${as_root:+$as_root }$2"
    fi
}
daemons_down=0
if ! timeout 5 dbus-send --system --print-reply --reply-timeout=3000 --dest=org.freedesktop.Avahi \
        / org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1; then
    echo "run: avahi-daemon does not answer on the system bus, so the helper cannot advertise its printers; start it with: $(start_command avahi-daemon 'avahi-daemon -D')" >&2
    daemons_down=1
fi
scheduler=$(LC_ALL=C timeout 5 lpstat -r 2>/dev/null || true)
if [ "$scheduler" != "scheduler is running" ]; then
    echo "run: cupsd does not answer, so the helper cannot print; start it with: $(start_command cups 'service cups start')" >&2
    daemons_down=1
fi
if [ $daemons_down -eq 1 ] && [ -e /usr/sbin/policy-rc.d ]; then
    echo "run: /usr/sbin/policy-rc.d keeps packaged daemons from starting when they install; remove it if this machine should start them" >&2
fi

# The print target "Print using Vellumcast" in every program's print dialog: our CUPS backend in
# the scheduler's backend folder and the queue Vellumcast. Adding it needs root, so sudo is asked
# only when the check, which any user may run, finds something to do; without cupsd there is
# nothing to add it to (said above). Whatever happens here, the program starts.
print_target=(bash "$root/scripts/install-print-target.sh" --build "$build")
by_hand="bash $root/scripts/install-print-target.sh --build $build"
if [ "$scheduler" != "scheduler is running" ] || "${print_target[@]}" --check 2>/dev/null; then
    :
elif [ -z "$as_root" ]; then
    "${print_target[@]}" || echo "run: the print target is not set up; Vellumcast runs without it" >&2
elif ! command -v sudo >/dev/null; then
    echo "run: the print target \"Print using Vellumcast\" is not set up and there is no sudo; to add it, run as root: $by_hand" >&2
elif ! sudo "${print_target[@]}"; then
    echo "run: the print target \"Print using Vellumcast\" is not set up; Vellumcast runs without it (to add it, run as root: $by_hand)" >&2
fi

if [ -x "$build/bin/Vellumcast" ]; then
    exec "$build/bin/Vellumcast" "$@"
fi
exec "$build/libexec/vellumcast/VellumcastHelper" "$@"
