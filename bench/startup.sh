#!/usr/bin/env bash
# Times whole gorv processes that must stay cheap (no file, no network)
# against `git --version`.
set -euo pipefail
gorv=${1:?usage: startup.sh path/to/gorv}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs 300 'git --version' "$gorv version" "$gorv help"
else
  for cmd in "git --version" "$gorv version" "$gorv help"; do
    start=$(date +%s%N)
    for _ in $(seq 200); do $cmd >/dev/null; done
    end=$(date +%s%N)
    echo "$cmd: $(((end - start) / 200000)) us per run"
  done
fi
