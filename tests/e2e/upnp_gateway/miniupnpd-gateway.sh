#!/bin/sh
# Runs a real router daemon (Debian's miniupnpd-nftables) in a network namespace of its own,
# joined to the caller's namespace by a veth pair:
#
#   caller: lan0 192.0.2.2/24  <-- veth -->  lan1 192.0.2.1/24 :gateway namespace
#           default route via 192.0.2.1       wan0 (veth to nowhere), the gateway's WAN side
#
# Usage: miniupnpd-gateway.sh WORKDIR WAN_ADDRESS/PREFIX [CONFIG]. CONFIG names a file beside
# this script (default miniupnpd.conf). Must run inside a private network namespace (the e2e
# test wrapper gives one). The daemon's log goes to standard output; the caller waits for its
# "HTTP listening" or "Listening for NAT-PMP/PCP" line. Killing the daemon (its pid is in
# WORKDIR/miniupnpd.pid) restarts it as a router does: with its rules flushed, so that it holds
# no mapping. Ends, with the daemon, when it gets SIGTERM.
set -eu
dir=$1
wan=$2
conf_dir=$(dirname "$0")
conf=$conf_dir/${3:-miniupnpd.conf}
mkfifo "$dir/up" "$dir/go"

unshare -n sh -c '
  set -eu
  echo up > "$1/up"
  read go < "$1/go"
  ip link set lo up
  ip link add wan0 type veth peer name wan1
  ip addr add "$2" dev wan0
  ip link set wan0 up
  ip link set wan1 up
  ip addr add 192.0.2.1/24 dev lan1
  ip link set lan1 multicast on
  ip link set lan1 up
  nft -f "$3/miniupnpd.nft"
  trap "kill \$daemon 2>/dev/null; exit 0" TERM INT
  while :; do
    for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
      nft flush chain inet velmora_gw $chain
    done
    /usr/sbin/miniupnpd -f "$4" -d -4 -P "$1/miniupnpd.pid" 2>&1 &
    daemon=$!
    wait $daemon || true
  done
' gateway "$dir" "$wan" "$conf_dir" "$conf" &
gateway=$!
trap 'kill "$gateway" 2>/dev/null; wait "$gateway"; exit 0' TERM INT

read up < "$dir/up"
ip link add lan0 type veth peer name lan1 netns "$gateway"
ip addr add 192.0.2.2/24 dev lan0
ip link set lan0 multicast on
ip link set lan0 up
ip route add default via 192.0.2.1 dev lan0
echo go > "$dir/go"
wait "$gateway"
