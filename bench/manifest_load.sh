#!/usr/bin/env bash
# Times `gorv manifest show` over a manifest of N repositories against the
# same over one repository: the difference is what loading and checking the
# other N-1 records costs (the target is under 50 ms for 2,000).
#
# usage: manifest_load.sh path/to/gorv [repositories=2000] [runs=30]
set -euo pipefail
gorv=$(realpath "${1:?usage: manifest_load.sh path/to/gorv [repositories] [runs]}")
count=${2:-2000}
runs=${3:-30}

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

# A working directory whose manifest lists `$2` repositories (no clones needed).
workdir() {
  local dir=$1 n=$2 repositories="" i
  mkdir -p "$dir/.gorv/cli"
  git init -q -b master "$dir/.gorv/cli/manifest"
  for i in $(seq "$n"); do
    [ -n "$repositories" ] && repositories+=","
    repositories+="{\"short_name\": \"repository-$i\", \"uuid\": \"u-$i\", \"path\": \"group/repository-$i\", \"ssh_url\": \"ssh://git@gv.example.com:2222/acme/repository-$i.git\", \"https_url\": \"https://gv.example.com/acme/repository-$i.git\", \"default_branch\": \"main\"}"
  done
  write_manifest "$dir/.gorv/cli/manifest/manifest.json" "$repositories"
  echo '{}' >"$dir/.gorv/cli/config.json"
}

workdir "$root/big" "$count"
workdir "$root/one" 1
write_global_config
echo '[]' >"$root/.gorv/cli/api_keys.json"

for dir in big one; do
  (cd "$root/$dir" && "$gorv" manifest show >/dev/null) || {
    echo "gorv manifest show failed in the $dir working directory:" >&2
    (cd "$root/$dir" && "$gorv" manifest show 2>&1 | head -5) >&2
    exit 1
  }
done

hyperfine --warmup 3 --runs "$runs" --export-json "$root/manifest.json" \
  -n "$count repositories" "cd $root/big && $gorv manifest show" \
  -n "1 repository" "cd $root/one && $gorv manifest show"

echo
jq -r --arg count "$count" '
  (.results | map(.mean)) as $m
  | "manifest show: \($count) repositories \($m[0] * 1000 | floor) ms, 1 repository \($m[1] * 1000 | floor) ms; loading the others \(($m[0] - $m[1]) * 1000 | floor) ms (target < 50 ms)"
' "$root/manifest.json"
