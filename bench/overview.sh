#!/usr/bin/env bash
# Times `gorv overview` over a working directory of N clones against plain git
# doing what a per-repository status tool does, one clone after another:
# the current branch, ahead/behind against the upstream, and the porcelain
# status. Prints the ratio (the target is at most 0.5).
#
# usage: overview.sh path/to/gorv [repositories=200] [runs=10]
set -euo pipefail
gorv=$(realpath "${1:?usage: overview.sh path/to/gorv [repositories] [runs]}")
count=${2:-200}
runs=${3:-10}

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

echo "building a working directory of $count clones in $root"
mkdir -p "$root/remotes" "$root/work/.gorv/cli" "$root/.gorv/cli"
seed="$root/seed"
git init -q "$seed"
(cd "$seed" && for f in $(seq 20); do echo "$f" >"file-$f"; done && git add . && git commit -qm one)
repositories=""
for i in $(seq "$count"); do
  name="repo-$i"
  git clone -q --bare "$seed" "$root/remotes/$name.git"
  git clone -q "$root/remotes/$name.git" "$root/work/$name"
  # A mix of states: every fifth clone ahead, every seventh with changes.
  if ((i % 5 == 0)); then git -C "$root/work/$name" commit -q --allow-empty -m ahead; fi
  if ((i % 7 == 0)); then echo changed >"$root/work/$name/file-1" && touch "$root/work/$name/new"; fi
  [ -n "$repositories" ] && repositories+=","
  repositories+="{\"short_name\": \"$name\", \"uuid\": \"u-$i\", \"path\": \"$name\", \"ssh_url\": \"$root/remotes/$name.git\", \"default_branch\": \"main\"}"
done

git init -q -b master "$root/work/.gorv/cli/manifest"
write_manifest "$root/work/.gorv/cli/manifest/manifest.json" "$repositories"
echo '{}' >"$root/work/.gorv/cli/config.json"
write_global_config
echo '[]' >"$root/.gorv/cli/api_keys.json"

cd "$root/work"
lines=$("$gorv" overview | wc -l)
if [ "$lines" -ne "$count" ]; then
  echo "gorv overview printed $lines lines for $count clones:" >&2
  "$gorv" overview | head -5 >&2
  exit 1
fi

cat >"$root/per-repository.sh" <<SH
for i in \$(seq $count); do
  cd "$root/work/repo-\$i"
  git rev-parse --abbrev-ref HEAD >/dev/null
  git rev-list --left-right --count @{u}...HEAD >/dev/null 2>&1 || true
  git status --porcelain >/dev/null
done
SH

hyperfine --warmup 1 --runs "$runs" --export-json "$root/overview.json" \
  -n "gorv overview" "$gorv overview" \
  -n "git per repository" "bash $root/per-repository.sh"

echo
jq -r '
  (.results | map(.mean)) as $m
  | "overview: gorv \($m[0] * 1000 | floor) ms, git per repository \($m[1] * 1000 | floor) ms; ratio \($m[0] / $m[1] * 100 | floor / 100) (target <= 0.5)"
' "$root/overview.json"
