#!/bin/sh
# Runs a command in a network namespace of its own that has only loopback, with multicast to
# 239.0.0.0/8 routed there, so tests of the host never reach or disturb a real network.
exec unshare -n sh -c '
  ip link set lo up &&
  ip link set lo multicast on &&
  ip route add 239.0.0.0/8 dev lo &&
  exec "$@"' netns-run "$@"
