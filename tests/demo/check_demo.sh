#!/usr/bin/env bash
# Runs scripts/demo against the programs of a build folder (no build of its
# own) and fails unless it ends with status 0 and its closing line, and, as
# root, unless it deployed on its test host. The demo's
# folder is removed when it passed and kept, with its path shown, when not.
# Usage: check_demo.sh <build-dir>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)

output=$(GORV_BUILD_DIR="$build" "$root/scripts/demo" </dev/null 2>&1)
status=$?
printf '%s\n' "$output"
last=$(tail -n 1 <<<"$output")
folder=""
if [[ "$last" =~ ^demo\ folder:\ (/tmp/gorv-demo-[A-Za-z0-9]+)\  ]]; then
  folder=${BASH_REMATCH[1]}
fi
if [ "$status" -ne 0 ] || [ -z "$folder" ]; then
  echo "FAIL: scripts/demo ended with status $status and the line: $last" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ] && ! grep -q '^Commands the host received:$' <<<"$output"; then
  echo "FAIL: scripts/demo ran as root but did not deploy on its test host" >&2
  exit 1
fi
rm -rf "$folder"
echo "demo ok"
