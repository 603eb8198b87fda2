#!/usr/bin/env bash
# Runs a Windows test program under Wine against simulated probes served
# natively beside it:
#
#   run_under_wine.sh SERVER PREFIX ARCH [--shard I N] PROGRAM [ARG...]
#
# SERVER is the native zqsim_server (or - for a program that needs no
# simulated probe), PREFIX a throwaway Wine prefix made on first use (ARCH
# win32 or win64), PROGRAM the test program. The server links
# PREFIX/dosdevices/com<n> to each simulated probe's pseudo-terminal, so the
# program reaches it as COMn. Runs on one prefix take turns, since they share
# its COM port names. With --shard, the program runs GoogleTest shard I of N
# in a prefix of its own (PREFIX-shardI: PREFIX's registry, its own COM
# ports, PREFIX's drive C:), so that shards run side by side.
#
# With ZQ_TEST_PORT_FORM=rfc2217 (or socket) a native ser2net serves the COM
# ports' links on loopback ports chosen here, and the program gets
# ZQEMU_COM<n> naming those network ports, so that the library reaches each
# simulated probe through ser2net over Winsock.
set -euo pipefail
server=$1 base=$2 arch=$3
shift 3
shard=""
if [ "${1:-}" = "--shard" ]; then
  shard=$2
  export GTEST_SHARD_INDEX=$2 GTEST_TOTAL_SHARDS=$3
  shift 3
fi

export WINEARCH=$arch WINEDEBUG=-all
# No Mono or Gecko: the tests need neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$base")"

# The prefix itself, made once.
(
  flock 8
  if [ ! -e "$base/.zq-ready" ]; then
    echo "making the Wine prefix $base"
    rm -rf "$base"
    WINEPREFIX=$base wineboot -i >"$base.log" 2>&1
    WINEPREFIX=$base wineserver -w
    touch "$base/.zq-ready"
  fi
) 8>"$base.lock"

prefix=$base
[ -n "$shard" ] && prefix=$base-shard$shard
export WINEPREFIX=$prefix
log=$prefix.log
# One run at a time per prefix; the first one also makes a shard's prefix.
exec 9>"$prefix.lock"
flock 9
if [ -n "$shard" ]; then
  if [ ! -e "$prefix/.zq-ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix/dosdevices"
    cp -p "$base"/*.reg "$base/.update-timestamp" "$prefix/"
    ln -s "$base/drive_c" "$prefix/dosdevices/c:"
    ln -s / "$prefix/dosdevices/z:"
    touch "$prefix/.zq-ready"
  fi
fi

# Start Wine's own services now, with their output in the log, so that they
# are up before the first port is linked and do not hold the test's output.
# Wine's services outlive the run until wineserver -k; they must not hold
# the prefix's lock (descriptor 9) meanwhile, or a run that ended without
# its trap would keep every later one waiting.
wine cmd /c exit >>"$log" 2>&1 9>&- || true

if [ "$server" = "-" ]; then
  trap 'wineserver -k 2>/dev/null || true' EXIT
  rc=0
  wine "$@" || rc=$?
  exit $rc
fi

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

if [ -n "${ZQ_TEST_PORT_FORM:-}" ]; then
  filter=""
  scheme="socket"
  if [ "$ZQ_TEST_PORT_FORM" = "rfc2217" ]; then filter="telnet(rfc2217),"; scheme="rfc2217"; fi
  config=$(mktemp --suffix=.yaml)
  listening=()
  for n in 1 2 3 4 5 6 7 8; do
    p=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'connection: &com%s\n  accepter: %stcp(nodelay),127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n  options:\n    chardelay: false\n' \
      "$n" "$filter" "$p" "$prefix/dosdevices/com$n" >>"$config"
    export "ZQEMU_COM$n=$scheme://127.0.0.1:$p"
    listening+=("$(printf '%04X' "$p")")
  done
  # Without the prefix's lock (descriptor 9), which a server left behind
  # would otherwise hold for every later run.
  /usr/sbin/ser2net -n -d -u -c "$config" >>"$log" 2>&1 9>&- &
  ser2net_pid=$!
  stop_all() {
    kill "$ser2net_pid" 2>/dev/null || true
    wait "$ser2net_pid" 2>/dev/null || true
    rm -f "$config"
    stop
  }
  trap stop_all EXIT
  for _ in $(seq 200); do
    missing=0
    for hex in "${listening[@]}"; do
      grep -q ":$hex 00000000:0000 0A" /proc/net/tcp || missing=1
    done
    [ "$missing" = 0 ] && break
    sleep 0.02
  done
fi

rc=0
ZQ_PROBE_SERVER="127.0.0.1:$port" wine "$@" || rc=$?
exit $rc
