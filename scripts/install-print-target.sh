#!/usr/bin/env bash
# Adds the print target "Print using Vellumcast" to CUPS, so that every program's print dialog
# offers it:
#   - the backend "vellumcast" into the scheduler's backend folder, owned by root with mode 0700
#     (cupsd runs such a backend as root, and ours needs that only to become the user who printed
#     each job before it does anything else);
#   - the queue "Vellumcast", described "Print using Vellumcast", not shared with other computers,
#     with the driver file printtarget/Vellumcast.ppd (it takes PDF), under the scheduler's stock
#     operation policy "authenticated": creating a job on it needs authentication, so the
#     scheduler knows a local client by its peer credentials and no user can print in another
#     user's name (into that user's Print Queue). A scheduler without that policy gets no queue.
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
policy=authenticated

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

# One attribute of the queue, asked of the scheduler with ipptool (lpoptions does not list the
# operation policy): its value, a list as "a,b,c". lpstat -H names the scheduler as CUPS tools
# see it: host:port, or the path of its socket, which goes into the URI percent-encoded.
queue_attribute() {
    local LC_ALL=C server host="" i c test status=0
    server=$(lpstat -H) || return 1
    if [[ $server == /* ]]; then
        for ((i = 0; i < ${#server}; i++)); do
            c=${server:i:1}
            case $c in [A-Za-z0-9._~-]) host+=$c ;; *) printf -v c '%%%02X' "'$c"; host+=$c ;; esac
        done
    else
        host=$server
    fi
    test=$(mktemp)
    cat > "$test" <<TEST
{
OPERATION Get-Printer-Attributes
GROUP operation-attributes-tag
ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en
ATTR uri printer-uri \$uri
ATTR keyword requested-attributes $1
STATUS successful-ok
DISPLAY $1
}
TEST
    # -c: a line of names, then a line of values, a list quoted.
    ipptool -c "ipp://$host/printers/$queue" "$test" | sed -n 2p | tr -d '"' || status=$?
    rm -f "$test"
    return $status
}
no_policy() {
    say "the scheduler has no operation policy \"$policy\", so $1: without it any user of this"
    say "computer could print into another user's Print Queue; put the <Policy $policy> block of CUPS's"
    say "stock /usr/share/cups/cupsd.conf.default back into the scheduler's cupsd.conf, restart cupsd"
    say "and run this again"
    exit 1
}

op_policy=
if [ -n "$current" ]; then
    if ! op_policy=$(queue_attribute printer-op-policy) || [ -z "$op_policy" ]; then
        say "cannot ask the scheduler for the operation policy of the queue $queue"
        exit 1
    fi
    if [ "$op_policy" != "$policy" ]; then
        supported=$(queue_attribute printer-op-policy-supported || true)
        [[ ",$supported," == *",$policy,"* ]] \
            || no_policy "the queue $queue is left as it is (holding every job whose user the scheduler did not check)"
    fi
fi
if [ -n "$current" ] && has "device-uri=$uri" && has "printer-info='$description'" \
        && has "printer-make-and-model='$model'" && has "printer-is-shared=false" \
        && has "printer-is-accepting-jobs=true" && [ "$op_policy" = "$policy" ]; then
    say "the queue $queue is in place"
else
    say "adding the queue $queue (\"$description\", not shared, operation policy \"$policy\") to the scheduler"
    # lpadmin says on every call that drivers are deprecated: keep its words for a failure. A
    # policy the scheduler does not know fails the whole call, and no queue is added.
    if ! errors=$(lpadmin -p "$queue" -E -v "$uri" -D "$description" -P "$ppd" -o printer-is-shared=false \
            -o printer-op-policy="$policy" 2>&1); then
        grep -q "Unknown printer-op-policy" <<<"$errors" && no_policy "the queue $queue is not added"
        say "lpadmin failed: $errors"
        exit 1
    fi
fi
