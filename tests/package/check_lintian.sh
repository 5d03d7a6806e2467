#!/usr/bin/env bash
# Builds the Debian package of gorv from a build tree with cpack and runs
# lintian on it: no error and no warning may remain. Informational tags are
# shown, not failed on. Exits 77 (skipped) when lintian is not installed.
# Usage: check_lintian.sh <build-dir>
set -euo pipefail
build=$1
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/bootstrap installs it): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/gorv_*.deb)
status=0
# As root lintian warns about running as root on stderr; the tags go to stdout.
report=$(lintian --info --display-info --fail-on error,warning "$deb" 2>"$work/stderr") || status=$?
echo "$report"
grep -v 'running with root privileges is not recommended' "$work/stderr" >&2 || true
if [ "$status" -ne 0 ] || grep -Eq '^[EW]: ' <<<"$report"; then
  echo "FAIL: lintian reports errors or warnings on $(basename "$deb")" >&2
  exit 1
fi
echo "lintian ok: $(basename "$deb")"
