#!/usr/bin/env bash
# Checks the Debian package of the programs as a user meets it:
#   tests/packaging/package_test.sh PACKAGE.deb
# lintian finds no error in it; it holds the programs, their manual pages, the desktop entry,
# the icon, the systemd user unit and the copyright and changelog; its Depends name the package
# of every library the programs load; unpacked into a scratch root, each program answers
# --help and each manual page formats; and the unpacked programs, run from /usr/bin where the
# package puts them, look for the configuration in the user's configuration directory. That
# last check needs a private mount namespace (root or unshare rights).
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
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g') "
for p in "${programs[@]}"; do
  for lib in $(objdump -p "$root/usr/bin/$p" | awk '$1 == "NEEDED" {print $2}'); do
    [ "$lib" = "ld-linux-x86-64.so.2" ] && continue # the loader, part of libc6
    # "libfoo1:amd64, lib32foo1: /usr/lib/.../libfoo.so.1" lines: the owners' names.
    owners=$(dpkg -S "*/$lib" 2>/dev/null | grep -v '^diversion' | sed 's|: /.*||' |
      tr ',' '\n' | sed 's/:.*//; s/ //g' | sort -u | tr '\n' ' ')
    found=""
    for owner in $owners; do [[ "$depends" == *" $owner "* ]] && found=$owner; done
    [ -n "$found" ] || fail "$p needs $lib (from ${owners:-no package}), which Depends lacks"
  done
done

for p in "${programs[@]}"; do
  if out=$("$root/usr/bin/$p" --help 2>&1); then
    [[ "$out" == Usage* ]] || fail "$p --help printed no usage: $out"
  else
    fail "$p --help from the scratch root exited with status $?: $out"
  fi
  page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$p.1.gz" 2>&1) || fail "man cannot show $p(1)"
  name_line="$p +- "
  [[ "$page" =~ $name_line ]] || fail "$p(1) formats without its NAME line"
done

grep -qx 'ExecStart=/usr/bin/velmora-host -nogui' \
  "$root/usr/lib/systemd/user/velmora-host.service" ||
  fail "the service unit does not start /usr/bin/velmora-host -nogui"

# Run from /usr/bin, as installed, the host and velmora-folders must both use the user's
# configuration directory; a package built for another prefix would have them look beside
# themselves, in a directory the user cannot write. The package's /usr/bin is mounted over the
# system's in a mount namespace of its own, which nothing else sees.
want="(default \"/home/velmora-test/.config/velmora-host/host-config.json\")"
for p in velmora-host velmora-folders; do
  out=$(env -u XDG_CONFIG_HOME HOME=/home/velmora-test unshare -m sh -c \
    'mount --bind "$1/usr/bin" /usr/bin && exec "/usr/bin/$2" --help' sh "$root" "$p" 2>&1) ||
    fail "$p --help from /usr/bin in a private mount namespace failed: $out"
  [[ "$out" == *"$want"* ]] || fail "$p installed in /usr/bin does not default to $want: $out"
done

if ((failures)); then
  echo "$failures check(s) of $deb failed" >&2
  exit 1
fi
echo "$deb: lintian without errors; installs, documents and runs all three programs"
