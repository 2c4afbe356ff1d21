#!/bin/sh
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# An install into a prefix given to `cmake --install --prefix` (as the demo does) keeps every
# file below that prefix, directories the builder set to absolute paths (the Debian build's
# /etc and udev directory) aside, and the manual page names the paths of that install.
# Usage: install_layout_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d /tmp/install-layout.XXXXXX)
prefix=/opt/elsewhere
DESTDIR=$dest "$cmake" --install "$build" --prefix "$prefix" >"$dest.log" 2>&1 || { cat "$dest.log" >&2; fail "install"; }
# Below the prefix, and directories the builder gave as absolute paths.
{
    printf '%s\n' "^$prefix/"
    sed -n -E 's/^(TAMRIX_UDEVDIR|TAMRIX_SANE_BACKEND_DIR|TAMRIX_SDK_SIM_LIBDIR|CMAKE_INSTALL_[A-Z]+DIR):[A-Z]+=(\/.*)$/^\2\//p' \
        "$build/CMakeCache.txt"
} > "$dest.allowed"
outside=$(cd "$dest" && find . ! -type d | sed 's|^\.||' | grep -v -f "$dest.allowed" || true)
[ -z "$outside" ] || fail "installed outside $prefix: $outside"
for f in bin/tamrixscan4config share/man/man5/sane-tamrix4.5 share/man/man8/tamrixscan4config.8; do
    [ -f "$dest$prefix/$f" ] || fail "$prefix/$f is missing"
done
# The paths of this install that the backend's manual page names in FILES, all installed.
named=$(sed -n '/^\.SH FILES/,/^\.SH /s/^\.I //p' "$dest$prefix/share/man/man5/sane-tamrix4.5" |
    sed 's/\\-/-/g' | grep -v -e '\*' -e '^/tmp/' -e '^/opt/tamrix/' -e '^/usr/local/etc/' -e '^/etc/opt/')
[ "$(echo "$named" | wc -l)" -eq 3 ] || fail "FILES names: $named"
for f in $named; do
    [ -e "$dest$f" ] || fail "the manual page names $f, which is not installed"
done
rm -rf "$dest" "$dest.log" "$dest.allowed"
echo PASS
