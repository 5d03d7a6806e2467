# Shared set-up of the benchmark scripts; source it after `set -euo pipefail`.
# Makes a throwaway HOME in $root (removed on exit) with a git identity, and
# checks that hyperfine is there.
command -v hyperfine >/dev/null || { echo "hyperfine is required" >&2; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root" GIT_TERMINAL_PROMPT=0 GORV_CLI_NO_COLORS=1
git config --global user.name bench
git config --global user.email bench@example.com
git config --global init.defaultBranch main
