#!/usr/bin/env bash
# Times, over a real OpenSSH server behind a link that holds every chunk
# DELAY ms each way (2 x DELAY round trip), a sync of N up-to-date clones:
#   gorv                    gorv sync (one shared SSH connection per server)
#   gorv --no-share-ssh     one SSH connection per repository
#   vcs pull --workers 8    vcstool on an identical copy
# The server is the test host kit's sshd (bench_git_host of the build), serving
# bare repositories to a throwaway user; the client's key and the known host
# are in its own ~/.ssh/config, read by ssh from the user's home as the user
# database names it, so the script runs in a mount namespace of its own where
# that home is its temporary folder. Needs root, as the test hosts do.
# The commands are interleaved: each round runs every command once (through
# hyperfine), and the medians of the rounds are compared.
#
# usage: shared_ssh.sh path/to/build [repositories=100] [rounds=5] [delay_ms=25]
set -euo pipefail
build=$(realpath "${1:?usage: shared_ssh.sh path/to/build [repositories] [rounds] [delay_ms]}")
count=${2:-100}
rounds=${3:-5}
delay=${4:-25}
gorv="$build/gorv"
command -v jq >/dev/null || { echo "jq is required" >&2; exit 1; }
command -v vcs >/dev/null || { echo "vcs (Debian package vcstool) is required" >&2; exit 1; }
[ -x "$build/tests/bench_git_host" ] || { echo "$build/tests/bench_git_host is missing" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root (a throwaway user and a mount namespace)" >&2; exit 1; }
if [ -z "${GORV_BENCH_NAMESPACE:-}" ]; then
  exec unshare -m --propagation private env GORV_BENCH_NAMESPACE=1 "$0" "$@"
fi

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
# ssh reads ~/.ssh from the home of the user database, not from $HOME.
mount --bind "$root" "$(getent passwd "$(id -u)" | cut -d: -f6)"
mkdir -p "$root/.ssh" && chmod 700 "$root/.ssh"

echo "starting the server with $count repositories, $delay ms each way"
coproc host { "$build/tests/bench_git_host" "$root" "$count" "$delay"; }
paths=()
while read -r word path <&"${host[0]}"; do
  [ "$word" = ready ] && break
  paths+=("$path")
done
[ "${#paths[@]}" = "$count" ] || { echo "the server did not start" >&2; exit 1; }
TIMEFORMAT="one connection (ssh gitserver true): %R s"
time ssh gitserver true

write_global_config
echo '[{"instance": "http://gv", "company": "acme", "user": "joe", "api_key": {"uuid": "k1", "key": "00"}, "CsrfToken": ""}]' \
  >"$root/.gorv/cli/api_keys.json"
work="$root/work"
copy="$root/copy"
mkdir -p "$work/.gorv/cli/manifest" "$copy"
repositories=""
for i in $(seq "$count"); do
  url="gitserver:${paths[$((i - 1))]}"
  [ -n "$repositories" ] && repositories+=","
  repositories+="{\"short_name\": \"repo-$i\", \"uuid\": \"u-$i\", \"path\": \"repo-$i\", \"ssh_url\": \"$url\", \"default_branch\": \"main\"}"
done
write_manifest "$work/.gorv/cli/manifest/manifest.json" "$repositories"
echo '{}' >"$work/.gorv/cli/config.json"
cd "$work"
out=$("$gorv" sync --skip-manifest-update)
if [ "$(grep -c "Successfully synced" <<<"$out")" != "$count" ]; then
  echo "gorv sync does not succeed:" >&2
  head -5 <<<"$out" >&2
  exit 1
fi
cp -a "$work"/repo-* "$copy/"

for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  hyperfine --runs 1 --export-json "$root/round-$round.json" \
    -n "gorv" "$gorv sync --skip-manifest-update" \
    -n "vcs pull --workers 8" "vcs pull --workers 8 $copy" \
    -n "gorv --no-share-ssh" "$gorv sync --skip-manifest-update --no-share-ssh"
done
exec {host[1]}>&-
wait "$host_PID" || true

echo
echo "medians of $rounds interleaved rounds over $count up-to-date clones, $((2 * delay)) ms round trip:"
jq -rs '
  [.[].results[]] | group_by(.command)
  | map({(.[0].command): (map(.mean) | sort | .[(length / 2 | floor)])}) | add
  | def ms(name): "\(name) \(.[name] * 1000 | floor) ms";
    def ratio(a; b): "\(a) / \(b) = \(.[a] / .[b] * 100 | floor / 100)";
    "\(ms("gorv")), \(ms("vcs pull --workers 8")), \(ms("gorv --no-share-ssh"))\n\(ratio("gorv"; "vcs pull --workers 8")) (target <= 0.25)\n\(ratio("gorv"; "gorv --no-share-ssh")) (target <= 0.4)"
' "$root"/round-*.json
