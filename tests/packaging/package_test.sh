#!/usr/bin/env bash
# Checks the Debian package of the programs as a user meets it:
#   tests/packaging/package_test.sh PACKAGE.deb
# lintian finds no error in it; it holds the programs, their manual pages, the desktop entry,
# the icon, the systemd user unit and the copyright and changelog; its Depends name the package
# of every library the programs load; unpacked into a scratch root, each program answers
# --help and each manual page formats; and, run from /usr/bin where the package puts them, the
# programs make a sync together, keeping their configuration in the user's configuration
# directory. That last check needs private mount and network namespaces (root).
set -euo pipefail

deb=$(realpath "$1")
programs=(velmora-host velmora-folders velmora-send)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# lintian: errors fail; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

expected=(
  usr/lib/systemd/user/velmora-host.service
  usr/share/applications/velmora-host.desktop
  usr/share/icons/hicolor/scalable/apps/velmora-host.svg
  usr/share/doc/velmora-host/copyright
  usr/share/doc/velmora-host/changelog.gz
)
for p in "${programs[@]}"; do expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz"); done
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "the package lacks /$f"; done

version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(zcat "$root/usr/share/doc/velmora-host/changelog.gz" | head -1 |
  sed -n 's/^velmora-host (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is $changelog_version, the package is $version"

# Every library a program needs must come from a package that Depends names.
declare -A needed_by owners
for p in "${programs[@]}"; do
  for lib in $(objdump -p "$root/usr/bin/$p" | awk '$1 == "NEEDED" {print $2}'); do
    needed_by[$lib]+="$p "
  done
done
unset 'needed_by[ld-linux-x86-64.so.2]' # the loader, part of libc6
patterns=()
for lib in "${!needed_by[@]}"; do patterns+=("*/$lib"); done
# One query for all: lines of "libfoo1:amd64, lib32foo1: /usr/lib/.../libfoo.so.1".
while IFS= read -r line; do
  [[ "$line" == diversion* ]] && continue
  names=${line%%: /*}
  for name in ${names//,/ }; do owners[${line##*/}]+="${name%%:*} "; done
done < <(dpkg -S "${patterns[@]}" 2>/dev/null || true)
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
for lib in "${!needed_by[@]}"; do
  found=""
  for owner in ${owners[$lib]:-}; do [[ "$depends" == *" $owner "* ]] && found=$owner; done
  [ -n "$found" ] ||
    fail "Depends names no package of $lib" \
      "(in: ${owners[$lib]:-none}; needed by: ${needed_by[$lib]})"
done

for p in "${programs[@]}"; do
  if out=$("$root/usr/bin/$p" --help 2>&1); then
    [[ "$out" == Usage* ]] || fail "$p --help printed no usage: $out"
  else
    fail "$p --help from the scratch root exited with status $?: $out"
  fi
  page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$p.1.gz" 2>&1) ||
    fail "man cannot show $p(1)"
  name_line="$p +- "
  [[ "$page" =~ $name_line ]] || fail "$p(1) formats without its NAME line"
done

grep -qx 'ExecStart=/usr/bin/velmora-host -nogui' \
  "$root/usr/lib/systemd/user/velmora-host.service" ||
  fail "the service unit does not start /usr/bin/velmora-host -nogui"

# A sync through the installed programs, as a headless user makes one: velmora-folders adds a
# folder, velmora-host serves it, velmora-send mirrors a file into it. /usr/bin shows the
# package's programs over the system's (an overlay in a mount namespace of its own, which
# nothing else sees), the network namespace has only loopback, HOME is a scratch directory.
# Installed in /usr/bin, the host and velmora-folders must share the configuration in the user's
# configuration directory; a package built for another prefix would have them look beside
# themselves, in a /usr/bin that the user cannot write.
mkdir -p "$root/home" "$root/source"
echo "a file to mirror" >"$root/source/a.txt"
if ! out=$(timeout -k 10 300 unshare -m -n bash -s "$root" 2>&1 <<'SCENARIO'
set -euo pipefail
root=$1
# The host must not outlive the scenario, whatever ends it.
host=""
trap '[ -z "$host" ] || kill -KILL "$host" 2>/dev/null || true' EXIT
trap 'exit 1' TERM
mount -t overlay overlay -o "lowerdir=$root/usr/bin:/usr/bin" /usr/bin
ip link set lo up
export HOME=$root/home PASSWORD=correct-horse-battery
unset XDG_CONFIG_HOME XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY
velmora-folders add Docs "$root/mirror" --password-env PASSWORD
key=$(velmora-folders show-key Docs)
test -f "$HOME/.config/velmora-host/host-config.json"
coproc output { exec velmora-host -nogui -port 18555 2>&1; }
host=$output_PID
until [[ "${line:-}" == *"running in headless mode"* ]]; do
  read -r -t 60 line <&"${output[0]}" || { echo "the host never said it was running"; exit 1; }
done
velmora-send --key "$key" --password-env PASSWORD "$root/source" 127.0.0.1:18555
cmp "$root/source/a.txt" "$root/mirror/a.txt"
kill -TERM "$host"
status=0
wait "$host" || status=$?
host=""
[ "$status" = 0 ] || { echo "the host ended with status $status after SIGTERM"; exit 1; }
SCENARIO
); then
  fail "a sync through the installed programs failed:
$out"
fi

if ((failures)); then
  echo "$failures check(s) of $deb failed" >&2
  exit 1
fi
echo "$deb: no lintian error; installs, documents and runs all three programs"
