#!/usr/bin/env bash
# Runs a Windows test program under Wine against simulated probes served
# natively beside it:
#
#   run_under_wine.sh SERVER PREFIX ARCH PROGRAM [ARG...]
#
# SERVER is the native zqsim_server, PREFIX a throwaway Wine prefix made on
# first use (ARCH win32 or win64), PROGRAM the test program. The server links
# PREFIX/dosdevices/com<n> to each simulated probe's pseudo-terminal, so the
# program reaches it as COMn. Runs on one prefix take turns, since they share
# its COM port names.
set -euo pipefail
server=$1 prefix=$2 arch=$3
shift 3

export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
log=$prefix.log
mkdir -p "$(dirname "$prefix")"

exec 9>"$prefix.lock"
flock 9
if [ ! -e "$prefix/.zq-ready" ]; then
  echo "making the Wine prefix $prefix"
  rm -rf "$prefix"
  wineboot -i >"$log" 2>&1
  wineserver -w
  touch "$prefix/.zq-ready"
fi

# Start Wine's own services now, with their output in the log, so that they
# are up before the first port is linked and do not hold the test's output.
wine cmd /c exit >>"$log" 2>&1 || true

portfile=$(mktemp)
"$server" --dir "$prefix/dosdevices" >"$portfile" &
server_pid=$!
stop() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$portfile"
  wineserver -k 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do
  [ -s "$portfile" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "zqsim_server did not start" >&2; exit 1; }
  sleep 0.05
done
port=$(head -n1 "$portfile")

rc=0
ZQ_PROBE_SERVER="127.0.0.1:$port" wine "$@" || rc=$?
exit $rc
