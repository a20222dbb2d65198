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
# Nothing is copied before the scheduler answers, so a computer without cupsd is not left with a
# backend and no queue.
#   install-print-target.sh [--build DIR] [--backend-dir DIR] [--check]
# --check changes nothing and needs no root: it exits 0 when the print target is in place and 1
# when this command has something to do (the run command asks for root only then).
# Installed (lib/vellumcast/printtarget/ under the prefix), it takes the backend and the driver
# file from its own folder; in the source tree, from a build (--build DIR, VC_BUILD_DIR, or
# build/) and from printtarget/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${VC_BUILD_DIR:-}
backend_dir=
check_only=0
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --backend-dir) backend_dir=$2; shift 2 ;;
        --check) check_only=1; shift ;;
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
[ $check_only -eq 1 ] || [ "$(id -u)" -eq 0 ] || { say "needs root: run it with sudo"; exit 1; }

if [ "$(LC_ALL=C lpstat -r 2>/dev/null || true)" != "scheduler is running" ]; then
    say "cupsd does not answer, so nothing is installed; start cupsd and run this again"
    exit 1
fi

installed=$backend_dir/vellumcast
# Only root can read the installed backend (mode 0700), so a check by anyone else compares its
# size and modification time with the built one's: the install keeps the built file's time.
backend_in_place() {
    [ -f "$installed" ] && [ ! -L "$installed" ] && [ "$(stat -c '%u %a' "$installed")" = "0 700" ] || return 1
    if [ "$(id -u)" -eq 0 ]; then
        cmp -s "$backend" "$installed"
    else
        [ "$(stat -c '%s %Y' "$installed")" = "$(stat -c '%s %Y' "$backend")" ]
    fi
}
if [ $check_only -eq 1 ]; then
    backend_in_place || { say "the backend $installed is missing or not the one built"; exit 1; }
elif backend_in_place; then
    say "the backend $installed is in place"
    # An install of an earlier version may have given it another time: a check by its user
    # must see it in place as well.
    touch -r "$backend" "$installed"
else
    say "installing the backend as $installed (owner root, mode 0700)"
    mkdir -p "$backend_dir"
    # Beside it first, then renamed over: cupsd may be starting the old one right now.
    install -p -o root -g root -m 0700 "$backend" "$installed.new"
    mv -f "$installed.new" "$installed"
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
if [ $check_only -eq 1 ] && [ -n "$current" ]; then
    op_policy=$(queue_attribute printer-op-policy || true)
elif [ -n "$current" ]; then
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
elif [ $check_only -eq 1 ]; then
    say "the queue $queue is missing or not as this command sets it"
    exit 1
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
