#!/bin/sh
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# Builds the three Debian packages from the checkout with dpkg-buildpackage (nocheck: the
# suite is not run again inside the package build), checks them with lintian, and installs
# them into a throwaway copy of this system: overlay file systems over /etc, /usr and /var
# in a private mount namespace, so dpkg, its maintainer scripts and scanimage run at the
# real paths and nothing reaches the machine. Checks there:
#   - scanimage -L, through the installed dll.d entry and the installed backend, finds the
#     demo scanner of the simulated SDK package;
#   - a registration file that existed before the installation survives it, an upgrade of
#     the tool, and the tool's removal and purge.
# Runs inside tests/isolate (tmpfs over /tmp and the driver's fixed directories).
set -eu

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${PACKAGE_TEST_INSIDE:-}" != 1 ]; then
    src=${TAMRIX_SOURCE_DIR:?}
    work=$(mktemp -d /tmp/package-test.XXXXXX)
    mkdir "$work/src"
    (cd "$src" && tar --exclude='./build*' --exclude=./out --exclude=./.git --exclude='./obj-*' \
        --exclude=./debian/.debhelper --exclude='./debian/tmp' -cf - .) | (cd "$work/src" && tar xf -)
    echo "== dpkg-buildpackage"
    if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=2" \
          dpkg-buildpackage -b -uc -us >"$work/build.log" 2>&1); then
        tail -n 40 "$work/build.log" >&2
        fail "dpkg-buildpackage"
    fi
    names=$(for f in "$work"/*.deb; do dpkg-deb -f "$f" Package; done | grep -v -- -dbgsym | sort | tr '\n' ' ')
    [ "$names" = "libsane-tamrix4 tamrix4-sdk-sim tamrixscan4config " ] || fail "packages built: $names"
    echo "== lintian"
    lintian --fail-on error "$work"/*.changes || fail "lintian reports errors"

    # The next version of the tool package, for the upgrade.
    dpkg-deb -R "$work"/tamrixscan4config_*.deb "$work/next"
    sed -i 's/^Version: .*/&+next1/' "$work/next/DEBIAN/control"
    dpkg-deb -b "$work/next" "$work/next.deb" >/dev/null

    exec env PACKAGE_TEST_INSIDE=1 PACKAGE_TEST_WORK="$work" \
        unshare --mount --propagation private sh "$0"
fi

# ---- inside: a private mount namespace
work=$PACKAGE_TEST_WORK
for d in etc usr var; do
    mkdir -p "$work/ov/$d/up" "$work/ov/$d/wk"
    mount -t overlay "overlay-$d" -o "lowerdir=/$d,upperdir=$work/ov/$d/up,workdir=$work/ov/$d/wk" "/$d"
done
# The overlays show the machine's own files below them: empty the driver's directories again.
for d in /etc/opt/tamrix /usr/local/etc/sane.d; do
    mkdir -p "$d"
    mount -t tmpfs tamrix-test "$d"
done

# The dll backend loads only what dll.d names; the built tree stays out of the search path.
: > /etc/sane.d/dll.conf
unset SANE_CONFIG_DIR LD_PRELOAD
LD_LIBRARY_PATH=""

# The demo scanner: its model list, and a registration made before the packages.
reg_line='DEVICE=Demo , "DS-100" , 0x1234 , IP-ADDRESS=192.0.2.10'
mkdir -p /opt/tamrix/scanner/tamrix4/models /etc/opt/tamrix/scanner/tamrix4
printf '[Support Model]\n0x1234,Demo,1,"DS-100",1,1\n' > /opt/tamrix/scanner/tamrix4/models/demo.ini
printf '%s\n' "$reg_line" > /etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg
printf 'device_category = 2\n' > "$work/sim.conf"

tool_file=/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg
link=/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg
check_registration() {
    [ -L "$link" ] || fail "$1: $link is not a link"
    [ "$(readlink "$link")" = "$tool_file" ] || fail "$1: $link points to $(readlink "$link")"
    grep -qxF "$reg_line" "$tool_file" || fail "$1: the registration is lost"
}

echo "== install"
dpkg -i "$work"/libsane-tamrix4_*.deb "$work"/tamrix4-sdk-sim_*.deb "$work"/tamrixscan4config_*.deb \
    >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; }
check_registration "install"
[ -f /etc/sane.d/dll.d/tamrix4 ] || fail "no dll.d entry"
[ -f /usr/share/man/man5/sane-tamrix4.5.gz ] && [ -f /usr/share/man/man8/tamrixscan4config.8.gz ] ||
    fail "manual pages missing"

sim_dir=$(dirname "$(find /usr/lib -path '*/tamrix4-sdk-sim/libVesparo.so.3' | head -n 1)")
[ -d "$sim_dir" ] || fail "the simulated SDK is not installed"
list=$(LD_LIBRARY_PATH="$sim_dir" VESPARO_SIM_DEVICES="$work/sim.conf" scanimage -L 2>&1) ||
    fail "scanimage -L: $list"
echo "$list"
echo "$list" | grep -qF "device \`tamrix4:net1;dev0' is a Tamrix Demo" || fail "the demo scanner is not listed"
# Without the simulator's directory the maker's SDK is looked for, and here there is none.
if LD_LIBRARY_PATH="" scanimage -L 2>&1 | grep -qF 'tamrix4:net1;dev0'; then
    fail "the simulated SDK is found without asking for it"
fi

echo "== upgrade"
dpkg -i "$work/next.deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "upgrade"; }
check_registration "upgrade"

echo "== remove and purge"
dpkg -r tamrixscan4config >/dev/null 2>&1 || fail "dpkg -r"
grep -qxF "$reg_line" "$tool_file" || fail "removal dropped the registration"
dpkg -P tamrixscan4config >/dev/null 2>&1 || fail "dpkg -P"
grep -qxF "$reg_line" "$tool_file" || fail "purge dropped the registration"
echo "PASS"
