#!/usr/bin/env bash
# Adds the print target "Print using Vellumcast" to CUPS, so that every program's print dialog
# offers it:
#   - the backend "vellumcast" into the scheduler's backend folder, owned by root with mode 0700
#     (cupsd runs such a backend as root, and ours needs that only to become the user who printed
#     each job before it does anything else);
#   - the queue "Vellumcast", described "Print using Vellumcast", not shared with other computers,
#     with the driver file printtarget/Vellumcast.ppd (it takes PDF).
# What is already in place is left alone, so a second run changes nothing. Needs root; the
# scheduler is the one CUPS_SERVER names, as for every CUPS tool (the machine's own by default).
#   install-print-target.sh [--build DIR] [--backend-dir DIR]
# Installed (lib/vellumcast/printtarget/ under the prefix), it takes the backend and the driver
# file from its own folder; in the source tree, from a build (--build DIR, VC_BUILD_DIR, or
# build/) and from printtarget/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${VC_BUILD_DIR:-}
backend_dir=
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --backend-dir) backend_dir=$2; shift 2 ;;
        *) echo "install-print-target: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ -z "$backend_dir" ]; then
    serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
    backend_dir=$serverbin/backend
fi
say() { echo "install-print-target: $*" >&2; }

if [ -z "$build" ] && [ -f "$here/Vellumcast.ppd" ]; then
    backend=$here/vellumcast
    ppd=$here/Vellumcast.ppd
else
    backend=${build:-$root/build}/lib/cups/backend/vellumcast
    ppd=$root/printtarget/Vellumcast.ppd
fi
queue=Vellumcast
description="Print using Vellumcast"
model="Vellumcast PDF print target"
uri=vellumcast:/

[ -x "$backend" ] || { say "no backend at $backend: build first (bash scripts/build.sh)"; exit 1; }
[ -f "$ppd" ] || { say "no driver file at $ppd"; exit 1; }
[ "$(id -u)" -eq 0 ] || { say "needs root: run it with sudo"; exit 1; }

installed=$backend_dir/vellumcast
if [ -f "$installed" ] && [ ! -L "$installed" ] && cmp -s "$backend" "$installed" \
        && [ "$(stat -c '%u %a' "$installed")" = "0 700" ]; then
    say "the backend $installed is in place"
else
    say "installing the backend as $installed (owner root, mode 0700)"
    mkdir -p "$backend_dir"
    # Beside it first, then renamed over: cupsd may be starting the old one right now.
    install -o root -g root -m 0700 "$backend" "$installed.new"
    mv -f "$installed.new" "$installed"
fi

if [ "$(LC_ALL=C lpstat -r 2>/dev/null || true)" != "scheduler is running" ]; then
    say "cupsd does not answer, so the queue $queue is not added; start cupsd and run this again"
    exit 1
fi
# lpoptions lists the queue's attributes as name=value, quoting values that hold spaces.
current=$(LC_ALL=C lpoptions -p "$queue" 2>/dev/null || true)
has() { grep -qF -- "$1" <<<"$current"; }
if [ -n "$current" ] && has "device-uri=$uri" && has "printer-info='$description'" \
        && has "printer-make-and-model='$model'" && has "printer-is-shared=false" \
        && has "printer-is-accepting-jobs=true"; then
    say "the queue $queue is in place"
else
    say "adding the queue $queue (\"$description\", not shared) to the scheduler"
    # lpadmin says on every call that drivers are deprecated: keep its words for a failure.
    if ! errors=$(lpadmin -p "$queue" -E -v "$uri" -D "$description" -P "$ppd" -o printer-is-shared=false 2>&1); then
        say "lpadmin failed: $errors"
        exit 1
    fi
fi
