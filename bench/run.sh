#!/usr/bin/env bash
# run.sh - times velmora-host with the reference client velmora-send against rsync (daemon,
# and over ssh with AES-GCM) on loopback, on generated data. See README.md beside this file.
#
#   bash bench/run.sh                  # all cases, 3 runs each (median)
#   RUNS=5 bash bench/run.sh big       # only some cases: big small noop noop400k webrtc concurrent
#
# Settings (environment): RUNS (3), BENCH_ROOT (/tmp/velmora-bench: data and results),
# BUILD (build-bench in the repository: a Release build of velmora-host and velmora-send made
# here), KEEP=1 keeps the data folder.
# Needs root (network namespace, rsync daemon, sshd), gcc, rsync, openssh-server,
# openssh-client, GNU time; the webrtc case also python3-aiortc, coturn and openssl (all in
# scripts/setup.sh --tests). BENCH_INSTALL=1 installs the missing ones with apt-get.
set -euo pipefail
export LC_ALL=C
umask 022

# Installing needs the package registry, so it comes before the move into the namespace.
need=(gcc /usr/bin/time ss cmake ninja ssh-keygen)
# rsync and ssh only for the cases that compare with them; TURN and a certificate for webrtc.
for c in ${*:-big small noop noop400k webrtc}; do
  case $c in
    webrtc) need+=(turnserver openssl) ;;
    *) need+=(rsync /usr/sbin/sshd ssh) ;;
  esac
done
missing=(); for t in "${need[@]}"; do command -v "$t" >/dev/null || missing+=("$t"); done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ "${BENCH_INSTALL:-0}" == 1 ]]; then
    apt-get update -q && apt-get install -y -q rsync openssh-server openssh-client time gcc iproute2 \
      coturn openssl python3-aiortc
  else
    echo "bench: missing ${missing[*]}; run with BENCH_INSTALL=1 or: apt-get install -y rsync openssh-server openssh-client time gcc" >&2
    exit 1
  fi
fi

# Loopback only from here on: nothing can leave the machine.
if [[ -z "${BENCH_IN_NETNS:-}" ]]; then
  export BENCH_IN_NETNS=1
  exec unshare -n -- bash "$0" "$@"
fi
ip link set lo up

REPO=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-3}
BENCH_ROOT=${BENCH_ROOT:-/tmp/velmora-bench}
BUILD=${BUILD:-$REPO/build-bench}
CASES=("$@"); [[ ${#CASES[@]} -gt 0 ]] || CASES=(big small noop noop400k webrtc concurrent)
HOST_PORT=18420; RSYNC_PORT=18873; SSHD_PORT=18022
KEY=VMK-BE0C-4A11-0000-0001; PASSWORD=bench-password

mkdir -p "$BENCH_ROOT"
DATA=$(mktemp -d "$BENCH_ROOT/data.XXXXXX")
RESULTS=$BENCH_ROOT/results/$(date -u +%Y%m%dT%H%M%SZ); mkdir -p "$RESULTS"
RAW=$RESULTS/raw.tsv; printf 'case\ttool\trun\twall_s\trecv_rss_mib\trecv_cpu_s\tclient_cpu_s\n' > "$RAW"
exec > >(tee -a "$RESULTS/log.txt") 2>&1

SERVER_TPID=""; SERVER_PIDFILE=""; HOST_PID=""; TURN_PID=""; COORD_PID=""; PEER_PID_KEPT=""
cleanup() {
  local rc=$?
  [[ -n "$HOST_PID" ]] && kill -TERM "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null
  [[ -n "$SERVER_TPID" ]] && stop_server
  [[ -n "$TURN_PID" ]] && kill -TERM "$TURN_PID" 2>/dev/null
  [[ -n "$COORD_PID" ]] && kill -TERM "$COORD_PID" 2>/dev/null
  [[ -n "$PEER_PID_KEPT" ]] && kill -TERM "$PEER_PID_KEPT" 2>/dev/null
  if [[ "${KEEP:-0}" != 1 ]]; then rm -rf "$DATA"; else echo "bench: kept $DATA"; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM
say() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*"; }
calc() { awk "BEGIN{printf \"%.6g\", $*}"; }

# ---- timing and preparation, as in the team's performance anchors
# measure CMD...: runs CMD and sets M_WALL, from starting it to its exit, and M_CPU, its user
# plus system CPU seconds (with those of the processes it waited for).
measure() {
  local t0 t1; t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S' -o "$DATA/time.client" "$@"
  t1=$EPOCHREALTIME; M_WALL=$(calc "$t1 - $t0")
  M_CPU=$(tail -1 "$DATA/time.client" | awk '{ print $1 + $2 }')
}
# This VM returns freed memory to its host and touching it again is slow, so every timed write
# is preceded by writing and deleting a scratch file of the same size.
warm_pc() { dd if=/dev/zero of="$DATA/warm.scratch" bs=1M count="$1" status=none; rm -f "$DATA/warm.scratch"; }
prep_dst() { rm -rf "$1"; sync; warm_pc "$2"; mkdir -p "$1"; }
tv() { awk -F': ' -v k="$2" 'index($0, k) { v=$2 } END { print v+0 }' "$1"; }
listing() { (cd "$1" && find . -type f -printf '%P %s %T@\n' | sort); }
verify_tree() {
  if ! cmp -s <(listing "$1") <(listing "$2"); then echo "bench: $2 differs from $1 (names/sizes/mtimes)" >&2; exit 1; fi
  if [[ "${3:-}" == content ]] && ! diff -rq "$1" "$2" >/dev/null; then echo "bench: $2 content differs from $1" >&2; exit 1; fi
}
wait_port() { local i; for i in $(seq 200); do ss -Hltn "sport = :$1" | grep -q . && return 0; sleep 0.05; done; echo "bench: nothing listens on port $1" >&2; exit 1; }
want() { local s; for s in "${CASES[@]}"; do [[ $s == "$1" ]] && return 0; done; return 1; }
# rec CASE TOOL RUN WALL RSS RECV_CPU CLIENT_CPU (CPU: user plus system seconds)
rec() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >> "$RAW"; }
# The host's user plus system CPU seconds so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }
# The same from a GNU time -v report (the rsync receivers, with the children they waited for).
cpu_in() { calc "$(tv "$1" 'User time (seconds)') + $(tv "$1" 'System time (seconds)')"; }

# ---- build
say "building velmora-host and velmora-send (Release) in $BUILD"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_GUI=OFF >/dev/null
ninja -C "$BUILD" -j2 velmora-host velmora-send fake-coordination-server webrtc_bench_offerer >/dev/null
HOST_BIN=$(find "$BUILD" -name velmora-host -type f -perm -u+x | head -1)
SEND_BIN=$(find "$BUILD" -name velmora-send -type f -perm -u+x | head -1)
gcc -O2 -o "$DATA/datagen" "$REPO/bench/datagen.c"

# ---- datasets: fixed seeds and mtimes, byte-identical on every run
SRC_BIG=$DATA/src_big; SRC_10K=$DATA/src_10k; SRC_100K=$DATA/src_100k; SRC_400K=$DATA/src_400k
mkdir -p "$SRC_BIG"
say "datasets in $DATA"
want big && "$DATA/datagen" gen-big "$SRC_BIG/big.bin" 1073741824 1
want small && "$DATA/datagen" gen-tree "$SRC_10K" 10000 1000 16384 16384 2 >/dev/null
want noop && "$DATA/datagen" gen-tree "$SRC_100K" 100000 1000 0 4096 3 >/dev/null
# A large tree of tiny files: what a re-sync costs per file, walks and manifest, not bytes.
B400K_BYTES=0
want noop400k && B400K_BYTES=$("$DATA/datagen" gen-tree "$SRC_400K" 400000 1000 0 256 5 | sed 's/.*bytes=//')
BIG_BYTES=1073741824; B10K_BYTES=163840000
# Four clients, each with a folder of its own: one 256 MiB file, or 2,500 files of 16 KiB.
CONC=4; CBIG_BYTES=$((CONC * 268435456)); CSMALL_BYTES=$((CONC * 2500 * 16384))
SRC_CBIG=(); SRC_CSMALL=()
for i in $(seq 0 $((CONC - 1))); do
  SRC_CBIG+=("$DATA/src_cbig_$i"); SRC_CSMALL+=("$DATA/src_csmall_$i")
  if want concurrent; then
    mkdir -p "$DATA/src_cbig_$i"
    "$DATA/datagen" gen-big "$DATA/src_cbig_$i/big.bin" 268435456 $((20 + i))
    "$DATA/datagen" gen-tree "$DATA/src_csmall_$i" 2500 500 16384 16384 $((30 + i)) >/dev/null
  fi
done

# ---- servers
stop_server() {
  local p=""
  [[ -s "$SERVER_PIDFILE" ]] && p=$(cat "$SERVER_PIDFILE")
  [[ -n "$p" ]] && kill -TERM "$p" 2>/dev/null || true
  wait "$SERVER_TPID" 2>/dev/null || true
  rm -f "$SERVER_PIDFILE"; SERVER_TPID=""
}
DST=$DATA/dst; mkdir -p "$DST" "$DATA/ssh" /run/sshd
cat > "$DATA/rsyncd.conf" <<CONF
pid file = $DATA/rsyncd.pid
use chroot = no
log file = $DATA/rsyncd.log
[dst]
    path = $DST
    read only = no
    uid = root
    gid = root
CONF
ssh-keygen -q -t ed25519 -N '' -f "$DATA/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$DATA/ssh/client_key"
cp "$DATA/ssh/client_key.pub" "$DATA/ssh/authorized_keys"
cat > "$DATA/ssh/sshd_config" <<CONF
Port $SSHD_PORT
ListenAddress 127.0.0.1
HostKey $DATA/ssh/host_key
PidFile $DATA/ssh/sshd.pid
AuthorizedKeysFile $DATA/ssh/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Ciphers aes128-gcm@openssh.com
Compression no
PrintMotd no
LogLevel ERROR
CONF
SSH_CMD="ssh -F /dev/null -p $SSHD_PORT -i $DATA/ssh/client_key -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o Ciphers=aes128-gcm@openssh.com -o Compression=no"

# run_rsyncd CASE RUN SRC DSTNAME rsync-options...
run_rsyncd() {
  local c=$1 r=$2 src=$3 dn=$4; shift 4
  /usr/bin/time -v -o "$DATA/time.rsyncd" rsync --daemon --no-detach --config="$DATA/rsyncd.conf" \
    --address=127.0.0.1 --port=$RSYNC_PORT &
  SERVER_TPID=$!; SERVER_PIDFILE=$DATA/rsyncd.pid
  wait_port $RSYNC_PORT
  measure rsync "$@" "$src/" "rsync://127.0.0.1:$RSYNC_PORT/dst/$dn/"
  stop_server
  rec "$c" "${RSYNCD_TOOL:-rsyncd}" "$r" "$M_WALL" "$(calc "$(tv "$DATA/time.rsyncd" 'Maximum resident set size (kbytes)') / 1024")" \
    "$(cpu_in "$DATA/time.rsyncd")" "$M_CPU"
}
# run_rsync_ssh CASE RUN SRC DSTNAME rsync-options...
run_rsync_ssh() {
  local c=$1 r=$2 src=$3 dn=$4; shift 4
  /usr/sbin/sshd -D -e -f "$DATA/ssh/sshd_config" 2>>"$DATA/ssh/sshd.log" &
  SERVER_TPID=$!; SERVER_PIDFILE=$DATA/ssh/sshd.pid
  wait_port $SSHD_PORT
  measure rsync "$@" -e "$SSH_CMD" --rsync-path="/usr/bin/time -v -o $DATA/time.rsyncserver rsync" "$src/" "127.0.0.1:$DST/$dn/"
  stop_server
  rec "$c" rsync_ssh "$r" "$M_WALL" "$(calc "$(tv "$DATA/time.rsyncserver" 'Maximum resident set size (kbytes)') / 1024")" \
    "$(cpu_in "$DATA/time.rsyncserver")" "$M_CPU"
}
# run_ours CASE RUN SRC DSTNAME: a fresh host per run; its peak RSS is VmHWM, read just before
# it is stopped.
run_ours() {
  local c=$1 r=$2 src=$3 dn=$4 hwm cpu
  mkdir -p "$DATA/host"
  cat > "$DATA/host/host-config.json" <<CONF
{"folders":[{"id":"$KEY","name":"bench","sync_key":"$KEY","password_enc":"$PASSWORD","target_folder":"$DST/$dn"}],
 "server_url":"https://127.0.0.1:9/syncconn/","listen_port":$HOST_PORT,"discovery_port":0}
CONF
  "$HOST_BIN" -config "$DATA/host/host-config.json" -nogui > "$DATA/host/stdout" 2> "$DATA/host/stderr" &
  HOST_PID=$!
  wait_port $HOST_PORT
  measure env BENCH_PW="$PASSWORD" "$SEND_BIN" "$src" "127.0.0.1:$HOST_PORT" --key "$KEY" \
    --password-env BENCH_PW --name bench > "$DATA/send.out"
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$HOST_PID/status")
  cpu=$(cpu_of "$HOST_PID")
  kill -TERM "$HOST_PID"; wait "$HOST_PID" 2>/dev/null || true; HOST_PID=""
  rec "$c" velmora "$r" "$M_WALL" "$(calc "$hwm / 1024")" "$cpu" "$M_CPU"
}

# run_ours_many CASE TOOL RUN MAX_SESSIONS DSTNAME SRC...: one host serving a folder per source
# (DST/DSTNAME_i), all clients started at once; with MAX_SESSIONS 1 they run one after the other
# instead, as a host of one session at a time serves them. Wall time from the first start to the
# last exit; client CPU is the clients' sum.
run_ours_many() {
  local c=$1 tool=$2 r=$3 max=$4 dn=$5; shift 5
  local n=$# i folders="" hwm cpu t0 pids=() ccpu=0
  for i in $(seq 0 $((n - 1))); do
    folders+="${folders:+,}{\"id\":\"$KEY$i\",\"name\":\"bench$i\",\"sync_key\":\"$KEY$i\",\"password_enc\":\"$PASSWORD\",\"target_folder\":\"$DST/${dn}_$i\"}"
  done
  mkdir -p "$DATA/host"
  cat > "$DATA/host/host-config.json" <<CONF
{"folders":[$folders],"server_url":"https://127.0.0.1:9/syncconn/","listen_port":$HOST_PORT,
 "discovery_port":0,"max_sessions":$max}
CONF
  "$HOST_BIN" -config "$DATA/host/host-config.json" -nogui > "$DATA/host/stdout" 2> "$DATA/host/stderr" &
  HOST_PID=$!
  wait_port $HOST_PORT
  t0=$EPOCHREALTIME
  i=0
  for src in "$@"; do
    BENCH_PW="$PASSWORD" /usr/bin/time -f '%U %S' -o "$DATA/time.client$i" "$SEND_BIN" "$src" \
      "127.0.0.1:$HOST_PORT" --key "$KEY$i" --password-env BENCH_PW --name "bench$i" > "$DATA/send$i.out" &
    pids+=($!)
    if [[ $max == 1 ]]; then wait "${pids[-1]}" || { echo "bench: client $i failed" >&2; exit 1; }; fi
    i=$((i + 1))
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "bench: client $i failed" >&2; exit 1; }; done
  M_WALL=$(calc "$EPOCHREALTIME - $t0")
  for i in $(seq 0 $((n - 1))); do ccpu=$(calc "$ccpu + $(tail -1 "$DATA/time.client$i" | awk '{ print $1 + $2 }')"); done
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$HOST_PID/status")
  cpu=$(cpu_of "$HOST_PID")
  kill -TERM "$HOST_PID"; wait "$HOST_PID" 2>/dev/null || true; HOST_PID=""
  rec "$c" "$tool" "$r" "$M_WALL" "$(calc "$hwm / 1024")" "$cpu" "$ccpu"
}
# run_rsyncd_many CASE RUN DSTNAME SRC...: one rsync daemon, one rsync client per source, all at
# once. The daemon's peak is that of its largest process (time -v), while each client has its own
# receiving processes: its memory for four clients at once is about four times the figure.
run_rsyncd_many() {
  local c=$1 r=$2 dn=$3; shift 3
  local n=$# i t0 pids=() ccpu=0
  /usr/bin/time -v -o "$DATA/time.rsyncd" rsync --daemon --no-detach --config="$DATA/rsyncd.conf" \
    --address=127.0.0.1 --port=$RSYNC_PORT &
  SERVER_TPID=$!; SERVER_PIDFILE=$DATA/rsyncd.pid
  wait_port $RSYNC_PORT
  t0=$EPOCHREALTIME
  i=0
  for src in "$@"; do
    /usr/bin/time -f '%U %S' -o "$DATA/time.client$i" rsync -rt --whole-file "$src/" \
      "rsync://127.0.0.1:$RSYNC_PORT/dst/${dn}_$i/" &
    pids+=($!); i=$((i + 1))
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "bench: rsync client $i failed" >&2; exit 1; }; done
  M_WALL=$(calc "$EPOCHREALTIME - $t0")
  stop_server
  for i in $(seq 0 $((n - 1))); do ccpu=$(calc "$ccpu + $(tail -1 "$DATA/time.client$i" | awk '{ print $1 + $2 }')"); done
  rec "$c" rsyncd_conc "$r" "$M_WALL" "$(calc "$(tv "$DATA/time.rsyncd" 'Maximum resident set size (kbytes)') / 1024")" \
    "$(cpu_in "$DATA/time.rsyncd")" "$ccpu"
}
# prep_many DSTNAME MIB: prep_dst for each of the CONC destinations, warming MIB in all.
prep_many() { local i; for i in $(seq 0 $((CONC - 1))); do rm -rf "$DST/${1}_$i"; done; prep_dst "$DST/${1}_0" "$2"; for i in $(seq 1 $((CONC - 1))); do mkdir -p "$DST/${1}_$i"; done; }
verify_many() { local i; for i in $(seq 0 $((CONC - 1))); do verify_tree "${SRCS[$i]}" "$DST/${1}_$i" "${2:-}"; done; }

if want big; then
  say "1 x 1 GiB into an empty destination"
  for r in $(seq "$RUNS"); do
    prep_dst "$DST/a_v" 1024; run_ours big "$r" "$SRC_BIG" a_v; verify_tree "$SRC_BIG" "$DST/a_v" content
    prep_dst "$DST/a_d" 1024; run_rsyncd big "$r" "$SRC_BIG" a_d -rt --whole-file
    prep_dst "$DST/a_f" 1024; RSYNCD_TOOL=rsyncd_fsync run_rsyncd big "$r" "$SRC_BIG" a_f -rt --whole-file --fsync
    prep_dst "$DST/a_s" 1024; run_rsync_ssh big "$r" "$SRC_BIG" a_s -rt --whole-file
    rm -rf "$DST/a_v" "$DST/a_d" "$DST/a_f" "$DST/a_s"
  done
fi
if want small; then
  say "10,000 x 16 KiB into an empty destination"
  for r in $(seq "$RUNS"); do
    prep_dst "$DST/b_v" 256; run_ours small "$r" "$SRC_10K" b_v
    [[ $r == 1 ]] && verify_tree "$SRC_10K" "$DST/b_v" content || verify_tree "$SRC_10K" "$DST/b_v"
    prep_dst "$DST/b_d" 256; run_rsyncd small "$r" "$SRC_10K" b_d -rt --whole-file
    prep_dst "$DST/b_f" 256; RSYNCD_TOOL=rsyncd_fsync run_rsyncd small "$r" "$SRC_10K" b_f -rt --whole-file --fsync
    prep_dst "$DST/b_s" 256; run_rsync_ssh small "$r" "$SRC_10K" b_s -rt --whole-file
    rm -rf "$DST/b_v" "$DST/b_d" "$DST/b_f" "$DST/b_s"
  done
fi
if want noop; then
  say "no-op re-sync of 100,000 small files (after one cold fill each)"
  prep_dst "$DST/c_v" 512; run_ours noop_fill 1 "$SRC_100K" c_v; verify_tree "$SRC_100K" "$DST/c_v" content
  prep_dst "$DST/c_d" 512; run_rsyncd noop_fill 1 "$SRC_100K" c_d -rt --whole-file
  for r in $(seq "$RUNS"); do
    sync; run_ours noop "$r" "$SRC_100K" c_v; verify_tree "$SRC_100K" "$DST/c_v"
    sync; run_rsyncd noop "$r" "$SRC_100K" c_d -rt
    sync; run_rsync_ssh noop "$r" "$SRC_100K" c_d -rt
  done
fi
if want noop400k; then
  say "no-op re-sync of 400,000 files of 0-256 bytes (after one cold fill each)"
  prep_dst "$DST/e_v" 512; run_ours noop400k_fill 1 "$SRC_400K" e_v; verify_tree "$SRC_400K" "$DST/e_v" content
  prep_dst "$DST/e_d" 512; run_rsyncd noop400k_fill 1 "$SRC_400K" e_d -rt --whole-file
  for r in $(seq "$RUNS"); do
    sync; run_ours noop400k "$r" "$SRC_400K" e_v; verify_tree "$SRC_400K" "$DST/e_v"
    sync; run_rsyncd noop400k "$r" "$SRC_400K" e_d -rt
    sync; run_rsync_ssh noop400k "$r" "$SRC_400K" e_d -rt
  done
  rm -rf "$DST/e_v" "$DST/e_d"
fi

if want concurrent; then
  say "$CONC clients at once, each to its own folder: 256 MiB each, then 2,500 x 16 KiB each"
  for r in $(seq "$RUNS"); do
    SRCS=("${SRC_CBIG[@]}")
    prep_many g_v 1024; run_ours_many cbig velmora_conc "$r" "$CONC" g_v "${SRCS[@]}"; verify_many g_v content
    prep_many g_q 1024; run_ours_many cbig velmora_seq "$r" 1 g_q "${SRCS[@]}"; verify_many g_q
    prep_many g_d 1024; run_rsyncd_many cbig "$r" g_d "${SRCS[@]}"; verify_many g_d
    rm -rf "$DST"/g_?_*
    SRCS=("${SRC_CSMALL[@]}")
    prep_many s_v 256; run_ours_many csmall velmora_conc "$r" "$CONC" s_v "${SRCS[@]}"; verify_many s_v content
    prep_many s_q 256; run_ours_many csmall velmora_seq "$r" 1 s_q "${SRCS[@]}"; verify_many s_q
    prep_many s_d 256; run_rsyncd_many csmall "$r" s_d "${SRCS[@]}"; verify_many s_d
    rm -rf "$DST"/s_?_*
  done
fi

# ---- WebRTC: an offering peer posts its offer through a coordination server on loopback, the
# host answers, and velmora-send runs its session through the peer's data channel. Both WebRTC
# stacks ignore loopback candidates, so the namespace gets a veth pair; the TURN server listens
# on its first address.
WEBRTC_BYTES=268435456; COORD_PORT=18443; BRIDGE_PORT=18500
TURN_IP=10.99.0.1; TURN_USER=velmora; TURN_PASSWORD=0123456789abcdefghijkl
OFFERER_PY=$REPO/tests/peers/webrtc_offerer.py
# Debian's interpreter, which has python3-aiortc: a python3 found first on the PATH (a virtual
# environment, a version manager's shim) lacks it, and the peer then dies at its first import.
DEBIAN_PYTHON=/usr/bin/python3
OFFERER_GO=$(find "$BUILD" -name webrtc-offerer -type f -perm -u+x | head -1)
COORD_BIN=$(find "$BUILD" -name fake-coordination-server -type f -perm -u+x | head -1)
webrtc_setup() {
  ip link add vlm0 type veth peer name vlm1
  ip addr add $TURN_IP/24 dev vlm0; ip addr add 10.99.0.2/24 dev vlm1
  ip link set vlm0 up; ip link set vlm1 up
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$DATA/coord.key" -out "$DATA/coord.pem" 2>/dev/null
  SRC_WEBRTC=$DATA/src_webrtc; mkdir -p "$SRC_WEBRTC"
  "$DATA/datagen" gen-big "$SRC_WEBRTC/quarter.bin" $WEBRTC_BYTES 4
}
start_turn() {
  turnserver -n --listening-ip=$TURN_IP --relay-ip=$TURN_IP --listening-port=3478 --lt-cred-mech \
    --user=$TURN_USER:$TURN_PASSWORD --realm=velmora.test --no-tls --no-dtls --no-cli \
    --log-file=stdout --simple-log --pidfile="$DATA/turn.pid" --userdb="$DATA/turndb" > "$DATA/turn.log" 2>&1 &
  TURN_PID=$!
  local i; for i in $(seq 200); do grep -q "DB connection success" "$DATA/turn.log" && return 0; sleep 0.05; done
  echo "bench: the TURN server did not start" >&2; exit 1
}
stop_turn() { kill -TERM "$TURN_PID" 2>/dev/null; wait "$TURN_PID" 2>/dev/null || true; TURN_PID=""; }
# run_webrtc TOOL RUN DSTNAME PEER-COMMAND...
run_webrtc() {
  local tool=$1 r=$2 dn=$3 offer answer hwm cpu coord i; shift 3
  local w=$DATA/webrtc; rm -rf "$w"; mkdir -p "$w"
  coproc PEER { exec "$@" --bridge-port $BRIDGE_PORT 2> "$w/peer.err"; }
  local peer_pid=$PEER_PID; PEER_PID_KEPT=$PEER_PID
  read -r -t 60 offer <&"${PEER[0]}" || { echo "bench: $tool made no offer: $(cat "$w/peer.err")" >&2; exit 1; }
  python3 -c 'import json, sys; print(json.dumps({"signal_poll_offer": {"body": {"ok": True,
    "has_offer": True, "sync_key": sys.argv[1], "request_id": sys.argv[2], "offer": sys.argv[3]}}}))' \
    "$KEY" "bench-$tool-$r" "$offer" > "$w/replies.json"
  "$COORD_BIN" --cert "$DATA/coord.pem" --key "$DATA/coord.key" --log "$w/requests.log" \
    --port $COORD_PORT --replies "$w/replies.json" 2> "$w/coord.err" &
  coord=$!; COORD_PID=$coord
  wait_port $COORD_PORT
  cat > "$w/host-config.json" <<CONF
{"folders":[{"id":"$KEY","name":"bench","sync_key":"$KEY","password_enc":"$PASSWORD","target_folder":"$DST/$dn"}],
 "server_url":"https://127.0.0.1:$COORD_PORT/syncconn/","listen_port":$HOST_PORT,"discovery_port":0,
 "relay_server_address":"$TURN_IP:3478","turn_username":"$TURN_USER","turn_password_enc":"$TURN_PASSWORD",
 "public_stun_server":"$TURN_IP:3478"}
CONF
  SSL_CERT_FILE=$DATA/coord.pem "$HOST_BIN" -config "$w/host-config.json" -nogui > "$w/host.out" 2> "$w/host.err" &
  HOST_PID=$!
  for i in $(seq 400); do grep -q signal_post_answer "$w/requests.log" 2>/dev/null && break; sleep 0.05; done
  answer=$(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    body = json.loads(json.loads(line)["body"])
    if body.get("action") == "signal_post_answer": print(body["answer"]); break' "$w/requests.log")
  [[ -n "$answer" ]] || { echo "bench: the host posted no answer" >&2; exit 1; }
  echo "$answer" >&"${PEER[1]}"
  read -r -t 60 i <&"${PEER[0]}" || i=""
  [[ "$i" == open ]] || { echo "bench: the data channel did not open: $(cat "$w/peer.err")" >&2; exit 1; }
  measure env BENCH_PW="$PASSWORD" "$SEND_BIN" "$SRC_WEBRTC" "127.0.0.1:$BRIDGE_PORT" --key "$KEY" \
    --password-env BENCH_PW --name bench > "$DATA/send.out"
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$HOST_PID/status")
  cpu=$(cpu_of "$HOST_PID")
  kill -TERM "$HOST_PID"; wait "$HOST_PID" 2>/dev/null || true; HOST_PID=""
  kill -TERM "$coord"; wait "$coord" 2>/dev/null || true; COORD_PID=""
  kill -TERM "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; PEER_PID_KEPT=""
  rec webrtc "$tool" "$r" "$M_WALL" "$(calc "$hwm / 1024")" "$cpu" "$M_CPU"
}
if want webrtc; then
  say "1 x 256 MiB over TCP and over WebRTC (direct, and through TURN over UDP and TCP)"
  webrtc_setup
  turn_args=(--turn $TURN_IP:3478 --turn-user $TURN_USER --turn-password $TURN_PASSWORD)
  for r in $(seq "$RUNS"); do
    prep_dst "$DST/w_t" 256; run_ours webrtc "$r" "$SRC_WEBRTC" w_t; verify_tree "$SRC_WEBRTC" "$DST/w_t" content
    prep_dst "$DST/w_a" 256; run_webrtc aiortc_direct "$r" w_a "$DEBIAN_PYTHON" "$OFFERER_PY"
    verify_tree "$SRC_WEBRTC" "$DST/w_a" content
    prep_dst "$DST/w_p" 256; run_webrtc pion_direct "$r" w_p "$OFFERER_GO"
    verify_tree "$SRC_WEBRTC" "$DST/w_p" content
    start_turn
    prep_dst "$DST/w_u" 256; run_webrtc pion_turn_udp "$r" w_u "$OFFERER_GO" "${turn_args[@]}" --turn-transport udp
    prep_dst "$DST/w_c" 256; run_webrtc pion_turn_tcp "$r" w_c "$OFFERER_GO" "${turn_args[@]}" --turn-transport tcp
    stop_turn
    verify_tree "$SRC_WEBRTC" "$DST/w_u" content; verify_tree "$SRC_WEBRTC" "$DST/w_c" content
    rm -rf "$DST"/w_?
  done
fi

# ---- the table: medians, rates and ratios
python3 - "$RAW" "$BIG_BYTES" "$B10K_BYTES" "$WEBRTC_BYTES" "$B400K_BYTES" "$CBIG_BYTES" "$CSMALL_BYTES" "$CONC" <<'PY' | tee "$RESULTS/summary.txt"
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
payload = {"big": (int(sys.argv[2]), 1), "small": (int(sys.argv[3]), 10000), "noop": (0, 100000),
           "noop_fill": (205066336, 100000), "webrtc": (int(sys.argv[4]), 1),
           "noop400k": (0, 400000), "noop400k_fill": (int(sys.argv[5]), 400000),
           "cbig": (int(sys.argv[6]), int(sys.argv[8])), "csmall": (int(sys.argv[7]), int(sys.argv[8]) * 2500)}
med = {}
for r in rows:
    med.setdefault((r["case"], r["tool"]), []).append(r)
def median_of(vals, key):
    xs = [float(v[key]) for v in vals if v[key]]
    return statistics.median(xs) if xs else None
print(f"{'case':13} {'tool':14} {'n':>2} {'median s':>9} {'MB/s':>8} {'files/s':>9} {'recv peak MiB':>13} "
      f"{'recv cpu s':>10} {'client cpu s':>12} {'vs rsyncd':>9} {'vs ssh':>7}")
for (case, tool), vals in med.items():
    wall = median_of(vals, "wall_s")
    rss = max(float(v["recv_rss_mib"]) for v in vals)
    cpus = [median_of(vals, k) for k in ("recv_cpu_s", "client_cpu_s")]
    recv_cpu, client_cpu = (f"{c:.2f}" if c is not None else "-" for c in cpus)
    nbytes, nfiles = payload[case]
    def ratio(other):
        o = med.get((case, other))
        return f"{median_of(o, 'wall_s') / wall:.2f}x" if o else "-"
    daemon = "rsyncd_conc" if case in ("cbig", "csmall") else "rsyncd"
    mbps = f"{nbytes / wall / 1e6:.1f}" if nbytes else "-"
    fps = f"{nfiles / wall:.0f}" if nfiles > 1 else "-"
    print(f"{case:13} {tool:14} {len(vals):>2} {wall:>9.3f} {mbps:>8} {fps:>9} {rss:>13.1f} "
          f"{recv_cpu:>10} {client_cpu:>12} {ratio(daemon):>9} {ratio('rsync_ssh'):>7}")
print("cpu: user plus system seconds, medians; recv: the receiving side (velmora-host, the rsync daemon,")
print("the rsync server over ssh), client: the sending command")
print("ratios: the other tool's median time / this tool's (above 1: this tool is faster); for cbig and")
print("csmall (4 clients, one folder each) 'vs rsyncd' compares with 4 rsync clients to one daemon at once;")
print("velmora_conc: max_sessions 4, all at once; velmora_seq: max_sessions 1, one after the other;")
print("MB/s and files/s there are aggregates over the 4 clients")
PY
say "results in $RESULTS"
