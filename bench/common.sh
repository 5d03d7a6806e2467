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

# Writes the manifest of the sample project (instance http://gv, company
# acme, project web) to $1, listing the repository objects given as JSON in $2.
write_manifest() {
  cat >"$1" <<JSON
{"version": "1", "instance": {"url": "http://gv"}, "company": {"short_name": "acme", "uuid": "c"},
 "project": {"short_name": "web", "uuid": "p"}, "repositories": [$2]}
JSON
}

# Writes the global configuration naming that instance and user joe.
write_global_config() {
  mkdir -p "$root/.gorv/cli"
  echo '{"instances": [{"url": "http://gv", "companies": [{"shortname": "acme", "users": [{"shortname": "joe"}]}]}]}' \
    >"$root/.gorv/cli/config.json"
}
