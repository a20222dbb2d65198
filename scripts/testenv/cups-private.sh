#!/usr/bin/env bash
# A private, throwaway cupsd for tests: its own configuration, spool and state folders, a Unix
# socket only (no TCP port, no browsing, no sharing), one file-backed test printer, and the print
# target's queue "Vellumcast" with our backend. It leaves /etc/cups, the system's backend folder
# and any system scheduler alone. Clients find it through CUPS_SERVER.
#   cups-private.sh start DIR   prints the export lines for CUPS_SERVER and the test printers
#   cups-private.sh stop DIR
# For start: VC_BUILD_DIR names the build that holds the backend, and VC_TEST_BUS_ROOT the folder
# that holds each user's test session bus as <uid>/bus (in place of /run/user), where the backend
# hands each job. For a test of the install step itself: VC_CUPS_BARE=1 adds no queue, and
# VC_CUPS_WITHOUT_POLICY=NAME leaves that stock operation policy out. Needs root (cupsd runs its
# filters as lp, and our backend as root).
set -euo pipefail
cmd=$1 D=$(realpath -m "$2")
case "$cmd" in
start)
    mkdir -p "$D"/{etc/ppd,etc/ssl,spool/tmp,cache,state/certs,log,out}
    chown -R root:lp "$D/etc" "$D/spool" "$D/cache" "$D/state"; chmod 0710 "$D/spool"; chmod 1770 "$D/spool/tmp"
    chown lp:lp "$D/out"
    # A scheduler folder of our own: the system's filters and backends as links, and our backend
    # as root's 0700 file beside them (cupsd runs only such a backend as root).
    mkdir -p "$D/serverbin/backend"
    # Long enough for a loaded machine to start Vellumcast for a job.
    handover_deadline_ms=10000
    for entry in /usr/lib/cups/*; do
        [ "$(basename "$entry")" = backend ] || ln -sfn "$entry" "$D/serverbin/"
    done
    for entry in /usr/lib/cups/backend/*; do ln -sfn "$entry" "$D/serverbin/backend/"; done
    cat > "$D/etc/cups-files.conf" <<CONF
FileDevice Yes
ServerRoot $D/etc
RequestRoot $D/spool
TempDir $D/spool/tmp
CacheDir $D/cache
StateDir $D/state
ErrorLog $D/log/error_log
AccessLog $D/log/access_log
PageLog $D/log/page_log
SystemGroup root lpadmin
User lp
Group lp
ServerBin $D/serverbin
# Only root's configuration can point the backend at the test session buses, and shorten the
# time a hand-over may take (30 s) for the tests that wait for it to pass.
SetEnv VELLUMCAST_USER_RUNTIME_ROOT ${VC_TEST_BUS_ROOT:-$D/no-session-buses}
SetEnv VELLUMCAST_HANDOVER_DEADLINE_MS $handover_deadline_ms
CONF
    # The scheduler's stock operation policies, as every installed CUPS has them: the print
    # target's queue uses "authenticated", and the tests print on it as the machine's users would.
    stock=/usr/share/cups/cupsd.conf.default
    policies=$(awk '/^<Policy /,/^<\/Policy>/' "$stock" 2>/dev/null || true)
    if ! grep -q '^<Policy authenticated>' <<<"$policies"; then
        echo "cups-private: no stock operation policy \"authenticated\" in $stock" >&2; exit 1
    fi
    if [ -n "${VC_CUPS_WITHOUT_POLICY:-}" ]; then
        policies=$(awk -v drop="<Policy $VC_CUPS_WITHOUT_POLICY>" '$0 == drop { skip = 1 } !skip { print }
            skip && /^<\/Policy>/ { skip = 0 }' <<<"$policies")
    fi
    cat > "$D/etc/cupsd.conf" <<CONF
# debug: the backend's lines (the digest of each document it hands on) reach the log. Never
# rotated: a line moved into error_log.O in mid-run would be missing for the test that reads it.
LogLevel debug
MaxLogSize 0
Listen $D/cups.sock
Browsing No
DefaultAuthType Basic
WebInterface No
PreserveJobFiles Yes
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Location /admin>
  Order allow,deny
  Allow localhost
</Location>
$policies
CONF
    cupsd -f -c "$D/etc/cupsd.conf" -s "$D/etc/cups-files.conf" > "$D/log/cupsd.out" 2>&1 </dev/null &
    echo $! > "$D/cupsd.pid"
    export CUPS_SERVER=$D/cups.sock
    ready=0
    for _ in $(seq 200); do
        if lpstat -r 2>/dev/null | grep -q 'is running'; then ready=1; break; fi
        kill -0 "$(cat "$D/cupsd.pid")" 2>/dev/null || break
        sleep 0.05
    done
    if [ $ready = 0 ]; then cat "$D/log/cupsd.out" "$D/log/error_log" >&2 2>/dev/null || true; echo "cupsd not ready" >&2; exit 1; fi
    if [ "${VC_CUPS_BARE:-0}" = 1 ]; then echo "export CUPS_SERVER=$D/cups.sock"; exit 0; fi
    # A raw queue on a file:// device writes nothing; the generic PostScript driver does.
    # lpadmin warns that drivers are deprecated on every call: keep its words for a failure.
    if ! lpadmin -p TestPrinter -E -v "file://$D/out/TestPrinter.prn" -m drv:///sample.drv/generic.ppd \
            -o PageSize=A4 2>"$D/log/lpadmin.err" || ! lpadmin -d TestPrinter 2>>"$D/log/lpadmin.err"; then
        cat "$D/log/lpadmin.err" >&2; echo "cannot add the test printer" >&2; exit 1
    fi
    if ! bash "$(dirname "${BASH_SOURCE[0]}")/../install-print-target.sh" --build "${VC_BUILD_DIR:?}" \
            --backend-dir "$D/serverbin/backend" 2>"$D/log/print-target.err"; then
        cat "$D/log/print-target.err" >&2; echo "cannot add the print target's queue" >&2; exit 1
    fi
    echo "export CUPS_SERVER=$D/cups.sock VC_TEST_CUPS=1 VC_TEST_CUPS_LOG=$D/log/error_log VC_TEST_PRINTER=TestPrinter VC_TEST_PRINTER_OUTPUT=$D/out/TestPrinter.prn VC_TEST_CUPS_SPOOL=$D/spool VC_TEST_HANDOVER_DEADLINE_MS=$handover_deadline_ms"
    ;;
stop)
    pid=$(cat "$D/cupsd.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$D/cupsd.pid" ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
