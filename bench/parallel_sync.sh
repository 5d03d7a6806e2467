#!/usr/bin/env bash
# Times `gorv sync --skip-manifest-update` (its default workers, and -j 8)
# over N up-to-date clones against vcstool's `vcs pull` on an identical copy
# (its default workers, one per core, and --workers 8), in two modes:
#   local    remotes on local disk (CPU-bound)
#   network  remotes reached over ssh:// through a transport that waits
#            50 ms before each connection, as a server across a network does
# The commands are interleaved: each round runs every command once (through
# hyperfine), and the medians of the rounds are compared.
#
# usage: parallel_sync.sh path/to/gorv [repositories=100] [rounds=3] [modes="network local"]
set -euo pipefail
gorv=$(realpath "${1:?usage: parallel_sync.sh path/to/gorv [repositories] [rounds] [modes]}")
count=${2:-100}
rounds=${3:-3}
modes=${4:-network local}
command -v jq >/dev/null || { echo "jq is required" >&2; exit 1; }
command -v vcs >/dev/null || { echo "vcs (Debian package vcstool) is required" >&2; exit 1; }

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

# The 50 ms transport: git calls it as <host> "git-upload-pack '/path'".
cat >"$root/slow-ssh" <<'SH'
#!/bin/sh
sleep 0.05
exec sh -c "$2"
SH
chmod +x "$root/slow-ssh"

echo "building $count remotes in $root"
mkdir -p "$root/remotes" "$root/.gorv/cli"
seed="$root/seed"
git init -q "$seed"
(cd "$seed" && echo one >file && git add file && git commit -qm one)
for i in $(seq "$count"); do
  git clone -q --bare "$seed" "$root/remotes/repo-$i.git"
done
write_global_config
echo '[{"instance": "http://gv", "company": "acme", "user": "joe", "api_key": {"uuid": "k1", "key": "00"}, "CsrfToken": ""}]' \
  >"$root/.gorv/cli/api_keys.json"

url() { # mode, i
  if [ "$1" = network ]; then
    echo "ssh://bench$root/remotes/repo-$2.git"
  else
    echo "$root/remotes/repo-$2.git"
  fi
}

# A working directory for gorv and an identical copy for the baseline.
prepare() { # mode
  local mode=$1 work="$root/$1/work" repositories=""
  mkdir -p "$work/.gorv/cli/manifest"
  for i in $(seq "$count"); do
    git clone -q "$root/remotes/repo-$i.git" "$work/repo-$i"
    git -C "$work/repo-$i" remote set-url origin "$(url "$mode" "$i")"
    [ -n "$repositories" ] && repositories+=","
    repositories+="{\"short_name\": \"repo-$i\", \"uuid\": \"u-$i\", \"path\": \"repo-$i\", \"ssh_url\": \"$(url "$mode" "$i")\", \"default_branch\": \"main\"}"
  done
  write_manifest "$work/.gorv/cli/manifest/manifest.json" "$repositories"
  echo '{}' >"$work/.gorv/cli/config.json"
  mkdir -p "$root/$mode/copy"
  cp -a "$work"/repo-* "$root/$mode/copy/"
}

export GIT_SSH_COMMAND="$root/slow-ssh" GIT_SSH_VARIANT=simple
summary=()
for mode in $modes; do
  echo "preparing mode $mode"
  prepare "$mode"
  work="$root/$mode/work"
  cd "$work"
  out=$("$gorv" sync --skip-manifest-update)
  if [ "$(grep -c "Successfully synced" <<<"$out")" != "$count" ]; then
    echo "gorv sync does not succeed in the $mode working directory:" >&2
    head -5 <<<"$out" >&2
    exit 1
  fi
  copy="$root/$mode/copy"
  for round in $(seq "$rounds"); do
    echo "mode $mode, round $round of $rounds"
    hyperfine --runs 1 --export-json "$root/$mode-$round.json" \
      -n "gorv" "$gorv sync --skip-manifest-update" \
      -n "vcs pull" "vcs pull $copy" \
      -n "gorv -j 8" "$gorv sync --skip-manifest-update -j 8" \
      -n "vcs pull --workers 8" "vcs pull --workers 8 $copy"
  done
  summary+=("$(jq -rs --arg mode "$mode" '
    [.[].results[]] | group_by(.command)
    | map({(.[0].command): (map(.mean) | sort | .[(length / 2 | floor)])}) | add
    | def ms(name): "\(name) \(.[name] * 1000 | floor) ms";
      def ratio(a; b): "\(a) / \(b) = \(.[a] / .[b] * 100 | floor / 100)";
      "\($mode): \(ms("gorv")), \(ms("vcs pull")), \(ms("gorv -j 8")), \(ms("vcs pull --workers 8")); \(ratio("gorv"; "vcs pull")) (target <= 0.8), \(ratio("gorv -j 8"; "vcs pull --workers 8")) (target <= 0.7)"
  ' "$root/$mode"-*.json)")
done

echo
echo "medians of $rounds interleaved rounds over $count up-to-date clones:"
printf '%s\n' "${summary[@]}"
