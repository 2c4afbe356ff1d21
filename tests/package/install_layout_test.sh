#!/bin/sh
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# An install into a prefix given to `cmake --install --prefix` (as the demo does) keeps every
# file below that prefix, the registration link at its fixed path aside, and the manual
# pages name the paths of that install.
# Usage: install_layout_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d /tmp/install-layout.XXXXXX)
prefix=/opt/elsewhere
DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" >"$dest.log" 2>&1 || { cat "$dest.log" >&2; fail "install"; }
outside=$(cd "$dest" && find . ! -type d | sed 's|^\.||' |
    grep -v -e "^$prefix/" -e '^/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg$' || true)
[ -z "$outside" ] || fail "installed outside $prefix: $outside"
for f in bin/tamrixscan4config etc/sane.d/dll.d/tamrix4 lib/udev/hwdb.d/20-sane-tamrix4.hwdb \
         share/man/man5/sane-tamrix4.5 share/man/man8/tamrixscan4config.8; do
    [ -f "$dest$prefix/$f" ] || fail "$prefix/$f is missing"
done
# The paths of this install that the backend's manual page names in FILES, all installed.
named=$(sed -n '/^\.SH FILES/,/^\.SH /s/^\.I //p' "$dest$prefix/share/man/man5/sane-tamrix4.5" |
    sed 's/\\-/-/g' | grep "^$prefix/")
[ "$(echo "$named" | wc -l)" -eq 3 ] || fail "FILES names: $named"
for f in $named; do
    [ -e "$dest$f" ] || fail "the manual page names $f, which is not installed"
done
rm -rf "$dest" "$dest.log"
echo PASS
