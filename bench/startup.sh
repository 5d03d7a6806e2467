#!/usr/bin/env bash
# Times whole gorv processes that must stay cheap (no file, no network):
# `gorv version` and `gorv help` against `git --version`, in one hyperfine run,
# and prints each ratio against the target of 1.2.
#   bench/startup.sh <build folder>   the packaged program: cpack builds the
#                                     Debian package and its usr/bin/gorv runs
#   bench/startup.sh <path/to/gorv>   that program as it is
# RUNS (default 300) sets the runs of each command.
set -euo pipefail
target=${1:?usage: startup.sh <build folder or path/to/gorv>}
runs=${RUNS:-300}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
command -v jq >/dev/null || { echo "jq is required" >&2; exit 1; }

if [ -d "$target" ]; then
  cpack -G DEB --config "$target/CPackConfig.cmake" -B "$root/package" >/dev/null
  dpkg-deb -x "$(ls "$root"/package/gorv_*.deb)" "$root/installed"
  gorv=$root/installed/usr/bin/gorv
  echo "the packaged program: $(basename "$(ls "$root"/package/gorv_*.deb)")"
else
  gorv=$target
fi

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup 30 --runs "$runs" --export-json "$root/times.json" \
  'git --version' "$gorv version" "$gorv help"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
# The median and the fastest run weigh less what other processes of a busy
# machine add than the mean does; all three are shown.
jq -r '.results as $r | $r[0] as $git | $r[1:][] |
  def ratio(f): (f / 100 | round) / 100;
  "\(.command | sub(".*/gorv "; "gorv ")) / git --version: median \(ratio(.median / $git.median * 10000)), mean \(ratio(.mean / $git.mean * 10000)), fastest \(ratio(.min / $git.min * 10000)) (target <= 1.2; medians \(.median * 1e6 | round) us against \($git.median * 1e6 | round) us)"' \
  "$root/times.json"
