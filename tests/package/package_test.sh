#!/bin/sh
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# The Debian packages and a source install, tried as a distribution's builder, piuparts and a
# new user would:
#  1. dpkg-buildpackage in a minimal build root made from this machine's packages
#     (tests/package/build-root: the Essential packages, build-essential and the
#     Build-Depends, nothing else; read-only, as an ordinary user like sbuild's), with the
#     build profile nocheck, so only the Build-Depends without <!nocheck> are there.
#     PACKAGE_TEST_WITH_CHECKS=1 builds with every Build-Depends and runs the build-time
#     tests as the packages' own build does (as root, much longer);
#  2. lintian: no error and no warning (the info tags are shown);
#  3. in a throwaway copy of this system (overlays over /etc, /usr and /var in a private
#     mount namespace, so dpkg, its triggers and maintainer scripts run at the real paths):
#     install, the hwdb query, the backend's line when the maker's SDK is missing, the
#     autopkgtest (debian/tests/scan), an upgrade, removal and purge; a listing of the
#     system taken before the installation equals the one after the purge, in three
#     rounds (tool never used; used, nothing registered; the administrator's registration,
#     which purge keeps until told otherwise);
#  4. there, a source install with default options: `cmake -S . -B b`, build, `cmake
#     --install b`; the system's scanimage, with no environment variable, loads the backend,
#     and lists the scanner once the simulated SDK stands where the maker's would.
# Runs inside tests/isolate (tmpfs over /tmp and the driver's fixed directories). Without
# real root the packages are built on this system itself and checked with lintian; the test
# then reports itself skipped (77). Without dpkg-buildpackage it is skipped at once.
set -eu

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
real_root() { [ "$(awk '{print $1, $2, $3}' /proc/self/uid_map)" = "0 0 4294967295" ]; }

# Builds the packages of the source tree SRC (a copy) and puts them beside it; the log goes to
# $work/build.log. PROFILE is nocheck or empty (every Build-Depends, with the tests).
#   build_packages SRC ROOT PROFILE     in the minimal build root ROOT (real root needed)
#   build_packages SRC "" nocheck       on this system
build_packages() {
    src=$1 root=$2 profile=${3:-}
    opts="parallel=2${profile:+ $profile}"
    if [ -z "$root" ]; then
        (cd "$src" && DEB_BUILD_OPTIONS="$opts" DEB_BUILD_PROFILES="$profile" \
            dpkg-buildpackage -b -uc -us) >"$work/build.log" 2>&1
        return
    fi
    # The build user: sbuild's builds run as an ordinary user; the build-time tests need
    # root for their private mount namespaces inside the chroot.
    user=65534:65534
    [ -z "$profile" ] && user=0:0
    unshare --mount --propagation private sh -eu -c '
        root=$1 src=$2 user=$3 opts=$4 profile=$5
        mount --bind "$root" "$root"
        mount -o remount,bind,ro "$root"
        mount -t tmpfs -o mode=755 build "$root/build"
        mount -t tmpfs -o mode=1777 tmp "$root/tmp"
        mount -t tmpfs -o mode=755 run "$root/run"
        mount -t proc proc "$root/proc"
        if [ "$user" = 0:0 ]; then
            mount --rbind /dev "$root/dev"
            mount --rbind /sys "$root/sys"
        else
            mount -t tmpfs -o mode=755 dev "$root/dev"
            for n in null zero full random urandom tty; do
                : > "$root/dev/$n"
                mount --bind "/dev/$n" "$root/dev/$n"
            done
            ln -s /proc/self/fd "$root/dev/fd"
        fi
        mkdir "$root/build/src"
        (cd "$src" && tar -cf - .) | tar -C "$root/build/src" --no-same-owner -xf -
        chown -R "$user" "$root/build"
        chroot --userspec="$user" "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/nonexistent LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="$opts" DEB_BUILD_PROFILES="$profile" \
            sh -c "cd /build/src && dpkg-buildpackage -b -uc -us"
        cp "$root"/build/*.deb "$root"/build/*.changes "$root"/build/*.buildinfo "$src/.."
    ' build "$root" "$src" "$user" "$opts" "$profile" >"$work/build.log" 2>&1
}

if [ "${PACKAGE_TEST_INSIDE:-}" != 1 ]; then
    command -v dpkg-buildpackage >/dev/null || skip "dpkg-buildpackage is not installed (package dpkg-dev)"
    src=${TAMRIX_SOURCE_DIR:?}
    work=$(mktemp -d /tmp/package-test.XXXXXX)
    mkdir "$work/src"
    (cd "$src" && tar --exclude='./build*' --exclude=./out --exclude=./.git --exclude='./obj-*' \
        --exclude=./debian/.debhelper --exclude='./debian/tmp' -cf - .) | (cd "$work/src" && tar --no-same-owner -xf -)

    if real_root && command -v python3 >/dev/null; then
        # The root's files are hard links to this system's: on the same file system as /usr
        # when the build directory is, copies otherwise.
        root=${PACKAGE_TEST_BUILD_ROOT:-$work/build-root}
        rm -rf --one-file-system "$root"
        trap 'rm -rf --one-file-system "$root"' EXIT
        profile=nocheck
        [ "${PACKAGE_TEST_WITH_CHECKS:-}" = 1 ] && profile=""
        echo "== minimal build root (${profile:-all Build-Depends})"
        # shellcheck disable=SC2086
        "$(dirname "$0")/build-root" "$root" "$work/src/debian/control" $profile >"$work/root-packages" ||
            fail "cannot make the build root"
        echo "$(wc -l < "$work/root-packages") packages, $(find "$root" | wc -l) files and directories"
        for p in lintian python3 sane-utils; do
            if grep -qx "$p" "$work/root-packages"; then
                [ -z "$profile" ] || fail "the build root holds $p"
            fi
        done
        echo "== dpkg-buildpackage in the build root (${profile:-with the build-time tests})"
        build_packages "$work/src" "$root" "$profile" || { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage"; }
        if [ -z "$profile" ]; then
            grep -E '(tests passed|tests failed|build-time tests skipped)' "$work/build.log"
        fi
        rm -rf --one-file-system "$root"
        trap - EXIT
    else
        echo "== dpkg-buildpackage on this system (a minimal build root needs real root)"
        build_packages "$work/src" "" nocheck || { tail -n 40 "$work/build.log" >&2; fail "dpkg-buildpackage"; }
    fi
    names=$(for f in "$work"/*.deb; do dpkg-deb -f "$f" Package; done | grep -v -- -dbgsym | sort | tr '\n' ' ')
    [ "$names" = "libsane-tamrix4 tamrix4-sdk-sim tamrixscan4config " ] || fail "packages built: $names"

    if command -v lintian >/dev/null; then
        echo "== lintian"
        lintian --fail-on error,warning --display-info "$work"/*.changes || fail "lintian reports errors or warnings"
    else
        echo "SKIP lintian: not installed (package lintian)"
    fi

    # The next version of the tool package, for the upgrade.
    dpkg-deb -R "$work"/tamrixscan4config_*.deb "$work/next"
    sed -i 's/^Version: .*/&+next1/' "$work/next/DEBIAN/control"
    dpkg-deb -b "$work/next" "$work/next.deb" >/dev/null

    # The overlays' copies of the system's directories keep their owners, which a user
    # namespace that maps only root (tests/isolate run by an ordinary user) cannot give.
    real_root || skip "installing needs real root (the throwaway system copies root's files)"
    exec env PACKAGE_TEST_INSIDE=1 PACKAGE_TEST_WORK="$work" PACKAGE_TEST_SRC="$work/src" \
        unshare --mount --propagation private sh "$0"
fi

# ---- inside: a private mount namespace
work=$PACKAGE_TEST_WORK
src=$PACKAGE_TEST_SRC
for d in etc usr var; do
    mkdir -p "$work/ov/$d/up" "$work/ov/$d/wk"
    mount -t overlay "overlay-$d" -o "lowerdir=/$d,upperdir=$work/ov/$d/up,workdir=$work/ov/$d/wk" "/$d"
done
# The overlays show the machine's own files below them: empty the driver's directories again
# (/etc/opt whole, so that purge can remove /etc/opt/tamrix).
for d in /etc/opt /usr/local/etc/sane.d; do
    mkdir -p "$d"
    mount -t tmpfs tamrix-test "$d"
done

# The dll backend loads only what dll.d names; the built tree stays out of the search path.
: > /etc/sane.d/dll.conf
unset SANE_CONFIG_DIR LD_PRELOAD LD_LIBRARY_PATH

dir=/etc/opt/tamrix/scanner/tamrix4
tool_file=$dir/bin/qvsanenetdevice.cfg
link=$dir/qvsanenetdevice.cfg
reg_line='DEVICE=Demo , "DS-100" , 0x1234 , IP-ADDRESS=192.0.2.10'
model_file=/opt/tamrix/scanner/tamrix4/models/demo.ini
mkdir -p "$(dirname "$model_file")"
printf '[Support Model]\n0x1234,Demo,1,"DS-100",1,1\n' > "$model_file"
printf 'device_category = 2\n' > "$work/sim.conf"
debs() { for p in "$@"; do echo "$work/${p}_"*_*.deb; done; }
ALL="libsane-tamrix4 tamrix4-sdk-sim tamrixscan4config"

dpkg_do() {
    what=$1; shift
    "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "$what"; }
}
# What piuparts compares: every path of the system with its type and link target, but the
# package database, logs and caches.
listing() {
    find /etc /usr /var -path /var/lib/dpkg -prune -o -path /var/log -prune -o -path /var/cache -prune \
        -o -path /var/lib/apt -prune -o -printf '%y %p %l\n' | sort
}
same_as_before() {
    listing > "$work/after"
    diff -u "$work/before" "$work/after" >&2 || fail "$1: the system differs from before the installation"
}
check_registration() {
    [ -L "$link" ] || fail "$1: $link is not a link"
    [ "$(readlink "$link")" = "$tool_file" ] || fail "$1: $link points to $(readlink "$link")"
    grep -qxF "$reg_line" "$tool_file" || fail "$1: the registration is lost"
}
hwdb_answer() { systemd-hwdb query usb:v3B5Ep0001 2>&1 || true; }
sim_dir() { dirname "$(dpkg -L tamrix4-sdk-sim | grep '/libVesparo\.so\.3$')"; }

listing > "$work/before"

echo "== round 1: the tool installed and purged without being used"
dpkg_do "dpkg -i" dpkg -i "$(debs tamrixscan4config)"
[ -L "$link" ] && [ ! -e "$link" ] || fail "round 1: no dangling link at $link"
dpkg_do "dpkg -P" dpkg -P tamrixscan4config
same_as_before "round 1"

echo "== round 2: install, scan, upgrade, remove, purge"
# shellcheck disable=SC2046
dpkg_do "dpkg -i" dpkg -i $(debs $ALL)
[ -f /etc/sane.d/dll.d/tamrix4 ] || fail "no dll.d entry"
for f in man5/sane-tamrix4.5 man7/tamrix4-sdk-sim.7 man8/tamrixscan4config.8; do
    [ -f "/usr/share/man/$f.gz" ] || fail "manual page $f missing"
done
for p in $ALL; do
    [ -f "/usr/share/doc/$p/README.Debian" ] || fail "$p has no README.Debian"
done
# Every path the backend's manual page names in FILES is one of the installation.
man_files=$(zcat /usr/share/man/man5/sane-tamrix4.5.gz | sed -n '/^\.SH FILES/,/^\.SH /s/^\.I //p' |
    sed 's/\\-/-/g' | grep -v -e '\*' -e '^/tmp/' -e '^/opt/' -e '^/usr/local/' -e '^/etc/opt/')
[ "$(echo "$man_files" | wc -l)" -eq 3 ] || fail "manual page FILES: $man_files"
for f in $man_files; do
    dpkg -S "$f" >/dev/null 2>&1 || fail "the manual page names $f, which no package installed"
done
answer=$(hwdb_answer)
echo "systemd-hwdb query usb:v3B5Ep0001: $answer"
[ "$answer" = "libsane_matched=yes" ] || fail "the hwdb does not know the maker's scanners"

# Without the maker's SDK: no scanner, the linker's reason and what to install, in one line each.
err=$(scanimage -L 2>&1 >/dev/null) || fail "scanimage -L without the SDK: $err"
echo "$err" | grep -q '^libVesparo.so.3: cannot open shared object file' || fail "no loader message: $err"
echo "$err" | grep -q "^tamrix4: no scanner SDK: install the maker's libVesparo.so.3 in .* see sane-tamrix4(5)$" ||
    fail "no line saying what to install: $err"

echo "-- autopkgtest debian/tests/scan"
mkdir "$work/autopkgtest"
AUTOPKGTEST_TMP="$work/autopkgtest" sh "$src/debian/tests/scan" || fail "autopkgtest scan"

tamrixscan4config -a name=Round2 ip=192.0.2.20 >/dev/null || fail "tamrixscan4config -a"
tamrixscan4config -r Round2 >/dev/null || fail "tamrixscan4config -r"
[ -f "$tool_file.lock" ] || fail "the tool made no lock"
dpkg_do "upgrade" dpkg -i "$work/next.deb"
[ "$(readlink "$link")" = "$tool_file" ] || fail "upgrade: the link is gone"
# shellcheck disable=SC2086
dpkg_do "dpkg -r" dpkg -r $ALL
[ -f "$tool_file" ] && [ -L "$link" ] || fail "removal dropped the registration file or its link"
[ -z "$(hwdb_answer)" ] || fail "the hwdb still knows the maker's scanners after the removal"
# shellcheck disable=SC2086
dpkg_do "dpkg -P" dpkg -P $ALL
same_as_before "round 2"

echo "== round 3: the administrator's registration, kept by purge until it is told otherwise"
mkdir -p "$dir"
printf '%s\n' "$reg_line" > "$link"
# shellcheck disable=SC2046
dpkg_do "dpkg -i" dpkg -i $(debs $ALL)
check_registration "install"
list=$(LD_LIBRARY_PATH=$(sim_dir) VESPARO_SIM_DEVICES="$work/sim.conf" scanimage -L 2>&1) ||
    fail "scanimage -L: $list"
echo "$list"
echo "$list" | grep -qF "device \`tamrix4:net1;dev0' is a Tamrix Demo" || fail "the demo scanner is not listed"
if scanimage -L 2>&1 | grep -qF 'tamrix4:net1;dev0'; then
    fail "the simulated SDK is found without asking for it"
fi
tamrixscan4config -s:before >/dev/null || fail "tamrixscan4config -s:before"
dpkg_do "upgrade" dpkg -i "$work/next.deb"
check_registration "upgrade"
dpkg_do "dpkg -r" dpkg -r tamrixscan4config
check_registration "removal"
dpkg_do "dpkg -P" dpkg -P tamrixscan4config
check_registration "purge"
grep -q "keeping $tool_file: it holds registrations" "$work/dpkg.log" || fail "purge does not say what it keeps"
[ -f "$dir/bin/before.qvsaneconfig5" ] || fail "purge dropped the saved copy"
[ ! -e "$tool_file.lock" ] || fail "purge left the lock"
dpkg_do "dpkg -i" dpkg -i "$(debs tamrixscan4config)"
dpkg_do "dpkg -P" env TAMRIX4_PURGE_REGISTRATIONS=yes dpkg -P tamrixscan4config
dpkg_do "dpkg -P" dpkg -P libsane-tamrix4 tamrix4-sdk-sim
same_as_before "round 3"

echo "== a source install with default options"
cmake -S "$src" -B "$work/b" >"$work/cmake.log" 2>&1 || { tail -n 30 "$work/cmake.log" >&2; fail "cmake -S . -B b"; }
cmake --build "$work/b" -j2 --target sane-tamrix4 tamrixscan4config vesparo-sim >>"$work/cmake.log" 2>&1 ||
    { tail -n 30 "$work/cmake.log" >&2; fail "cmake --build"; }
cmake --install "$work/b" | tee -a "$work/cmake.log" | grep -v -e '^-- Install configuration' -e '^-- Up-to-date'
# The system's SANE loads the backend: with no environment, its line about the missing SDK shows.
err=$(env -i PATH=/usr/bin:/bin scanimage -L 2>&1 >/dev/null) || fail "scanimage -L: $err"
echo "$err" | grep -q "^tamrix4: no scanner SDK" || fail "the system's SANE did not load the backend: $err"
systemd-hwdb update
answer=$(hwdb_answer)
[ "$answer" = "libsane_matched=yes" ] || fail "source install: the hwdb does not know the maker's scanners"
# The simulated SDK where the maker's SDK would be, a registration made with the installed tool.
cp -P "$work"/b/lib/libVesparo.so.3* "$(pkg-config --variable=libdir sane-backends)"
ldconfig
tamrixscan4config -a name=Source model=DS-100 ip=192.0.2.30 >/dev/null || fail "the installed tool"
list=$(env -i PATH=/usr/bin:/bin scanimage -L 2>&1) || fail "scanimage -L: $list"
echo "$list"
echo "$list" | grep -qF "device \`tamrix4:net1;dev0' is a Tamrix Source" || fail "the scanner is not listed"
echo "PASS"
