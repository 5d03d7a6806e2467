#!/usr/bin/env bash
# Times `gorv sync` (every repository up to date) and `gorv status` over a
# working directory of N local repositories, as whole processes, against the
# same git commands run one by one through `bash -c` (as the executor runs
# them) and against plain git in a loop. Prints the ratios.
#
# usage: sync.sh path/to/gorv [repositories=200] [runs=5]
set -euo pipefail
gorv=$(realpath "${1:?usage: sync.sh path/to/gorv [repositories] [runs]}")
count=${2:-200}
runs=${3:-5}

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

echo "building a working directory of $count repositories in $root"
mkdir -p "$root/remotes" "$root/work/.gorv/cli" "$root/.gorv/cli"
seed="$root/seed"
git init -q "$seed"
(cd "$seed" && echo one >file && git add file && git commit -qm one)
repositories=""
for i in $(seq "$count"); do
  name="repo-$i"
  git clone -q --bare "$seed" "$root/remotes/$name.git"
  git clone -q "$root/remotes/$name.git" "$root/work/$name"
  [ -n "$repositories" ] && repositories+=","
  repositories+="{\"short_name\": \"$name\", \"uuid\": \"u-$i\", \"path\": \"$name\", \"ssh_url\": \"$root/remotes/$name.git\", \"default_branch\": \"main\"}"
done

git init -q --bare -b master "$root/remotes/manifest.git"
git clone -q "$root/remotes/manifest.git" "$root/manifest-seed" 2>/dev/null
write_manifest "$root/manifest-seed/manifest.json" "$repositories"
(cd "$root/manifest-seed" && git add . && git commit -qm manifest && git push -q origin master)
git clone -q "$root/remotes/manifest.git" "$root/work/.gorv/cli/manifest"
echo '{}' >"$root/work/.gorv/cli/config.json"
write_global_config
echo '[{"instance": "http://gv", "company": "acme", "user": "joe", "api_key": {"uuid": "k1", "key": "00"}, "CsrfToken": ""}]' \
  >"$root/.gorv/cli/api_keys.json"

cd "$root/work"
if ! "$gorv" sync >/dev/null || "$gorv" sync | grep -qv "Successfully synced"; then
  echo "gorv sync does not succeed in the bench working directory:" >&2
  "$gorv" sync | head -5 >&2
  exit 1
fi

# The git invocations of one up-to-date sync, per repository, as gorv runs them.
cat >"$root/sync-bash.sh" <<SH
cd "$root/work/.gorv/cli/manifest"
bash -c "'git' 'symbolic-ref' '--short' 'HEAD'" >/dev/null
bash -c "'git' 'fetch' 'origin' 'master'" >/dev/null 2>&1
bash -c "'git' 'status' '-uno'" >/dev/null
for i in \$(seq $count); do
  cd "$root/work/repo-\$i"
  bash -c "'git' 'remote' 'set-url' '--' 'origin' '$root/remotes/repo-\$i.git'" >/dev/null
  bash -c "'git' 'fetch' 'origin'" >/dev/null 2>&1
  bash -c "'git' 'symbolic-ref' '--short' 'HEAD'" >/dev/null
  bash -c "'git' 'ls-remote' '--exit-code' 'origin' 'main'" >/dev/null
  bash -c "'git' 'pull' 'origin' 'main'" >/dev/null 2>&1
done
SH
cat >"$root/sync-git.sh" <<SH
cd "$root/work/.gorv/cli/manifest"
git symbolic-ref --short HEAD >/dev/null
git fetch origin master >/dev/null 2>&1
git status -uno >/dev/null
for i in \$(seq $count); do
  cd "$root/work/repo-\$i"
  git remote set-url -- origin "$root/remotes/repo-\$i.git" >/dev/null
  git fetch origin >/dev/null 2>&1
  git symbolic-ref --short HEAD >/dev/null
  git ls-remote --exit-code origin main >/dev/null
  git pull origin main >/dev/null 2>&1
done
SH
cat >"$root/status-bash.sh" <<SH
for i in \$(seq $count); do (cd "$root/work/repo-\$i" && bash -c "'git' 'status'" >/dev/null); done
SH
cat >"$root/status-git.sh" <<SH
for i in \$(seq $count); do git -C "$root/work/repo-\$i" status >/dev/null; done
SH

hyperfine --warmup 1 --runs "$runs" --export-json "$root/sync.json" \
  -n "gorv sync" "$gorv sync" \
  -n "bash -c loop" "bash $root/sync-bash.sh" \
  -n "git loop" "bash $root/sync-git.sh"
hyperfine --warmup 1 --runs "$runs" --export-json "$root/status.json" \
  -n "gorv status" "$gorv status" \
  -n "bash -c loop" "bash $root/status-bash.sh" \
  -n "git loop" "bash $root/status-git.sh"

echo
for what in sync status; do
  jq -r --arg what "$what" '
    (.results | map({(.command): .mean}) | add) as $m
    | ($m | to_entries | .[0].value) as $gorv
    | ($m | to_entries | .[1].value) as $bash
    | ($m | to_entries | .[2].value) as $git
    | "\($what): gorv \($gorv * 1000 | floor) ms, bash -c loop \($bash * 1000 | floor) ms, git loop \($git * 1000 | floor) ms; gorv/bash-c \($gorv / $bash * 100 | floor / 100), gorv/git \($gorv / $git * 100 | floor / 100)"
  ' "$root/$what.json"
done
