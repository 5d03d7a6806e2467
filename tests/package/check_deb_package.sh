#!/usr/bin/env bash
# Builds the Debian package of gorv from a build tree with cpack and checks
# what it holds and depends on; then checks that cmake --install still works.
# Usage: check_deb_package.sh <build-dir>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/gorv_*.deb)
info=$(dpkg-deb -I "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
echo "Depends: $depends"

fail() { echo "FAIL: $*" >&2; exit 1; }
has_dependency() { tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qx "$1"; }

# The libraries gorv opens on first use, by the package that holds them here.
arch_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for soname in libcurl.so.4 libssh.so.4 libcrypto.so.3; do
  package=$(dpkg-query -S "$(readlink -f "$arch_dir/$soname")" | head -1 | cut -d: -f1)
  has_dependency "$package" || fail "Depends lacks $package (for $soname)"
done
# What dpkg-shlibdeps finds for the linked libraries, and git, which gorv runs.
for package in libc6 libstdc++6 git; do
  has_dependency "$package" || fail "Depends lacks $package"
done
grep -q '^ Package: gorv$' <<<"$info" || fail "package name"
grep -q '^ Version: 2026.5.0$' <<<"$info" || fail "version"

contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/gorv$' <<<"$contents" || fail "usr/bin/gorv missing: $contents"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
[ "$("$work/unpacked/usr/bin/gorv" --version)" = "$("$build/gorv" version)" ] || fail "packaged gorv"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -x "$work/prefix/bin/gorv" ] || fail "cmake --install did not install bin/gorv"
echo "package ok: $(basename "$deb")"
