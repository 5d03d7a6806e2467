#!/usr/bin/env bash
# Every command line of README.md must run.
# - "Getting started": the lines of its console blocks ("$ ..." lines, gorv,
#   git and cd alike) run in order, as written, in one shell against the
#   stand-in Gorvane server on loopback (its address in place of
#   https://gorvane.example.com); each must end with status 0. The password
#   that `gorv setup` asks for on a terminal is given with -p. Every success
#   or failure line the section shows must be among the lines printed.
# - Every `gorv ...` line of the README's shell blocks must get past its
#   flags: run with --help added, it must be accepted (status 0). Commands
#   that pass their arguments on unparsed (each, the git commands) run for
#   real in the working directory Getting started made.
# Usage: check_readme_examples.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
readme=$root/README.md
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The command lines of the README: of its ```console blocks (sessions) the
# lines after "$ " in the section whose heading begins with $1; with "sh",
# every line of its ```sh blocks, in all sections.
readme_lines() {
  awk -v want="$1" '
    /^## / { section = substr($0, 4) }
    /^```/ { language = fenced ? "" : substr($0, 4); fenced = !fenced; next }
    !fenced { next }
    want == "sh" && language == "sh" { print }
    want != "sh" && language == "console" && index(section, want) == 1 && sub(/^\$ /, "") { print }
  ' "$readme"
}

export HOME=$work/home GIT_TERMINAL_PROMPT=0 NO_COLOR=1
unset GORV_CLI_ROOT
mkdir -p "$HOME" "$work/start"
printf '[user]\n\tname = Alice Archer\n\temail = alice@acme.test\n[init]\n\tdefaultBranch = main\n' \
  >"$HOME/.gitconfig"
. "$root/scripts/sanitizer-env"

"$build/server/gorv-stand-in" --fixture "$root/tests/fixtures/server/default.json" \
  --data "$work/server" --port 0 --port-file "$work/port" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the stand-in server did not start: $(cat "$work/server.log")"
url="http://127.0.0.1:$(cat "$work/port")"

# Getting started, as a user types it.
mapfile -t steps < <(readme_lines "Getting started")
[ "${#steps[@]}" -ge 10 ] || fail "Getting started shows only ${#steps[@]} command lines"
script=$work/getting_started.sh
{
  echo "set -e"
  echo "cd '$work/start'"
  echo "gorv() { '$build/gorv' \"\$@\"; }"
  for line in "${steps[@]}"; do
    line=${line//https:\/\/gorvane.example.com/$url}
    if [[ $line =~ ^gorv\ setup && $line != *" -p "* ]]; then
      line+=" -p alice-pass-1"
    fi
    printf 'printf "%%s\\n" %q\n%s\n' "\$ $line" "$line"
  done
  echo "pwd >'$work/workdir'"
} >"$script"
bash "$script" </dev/null >"$work/out" 2>&1 || {
  cat "$work/out"
  fail "a command line of Getting started failed (the last one above)"
}
ran=$(grep -c '^\$ gorv ' "$work/out")
# The success lines the README shows are the ones printed, with the server's
# address, its folder and the home folder written as the README writes them.
sed -e "s|$url|https://gorvane.example.com|g" -e "s|$work/server|/srv/gorvane|g" \
  -e "s|$HOME|/home/alice|g" "$work/out" >"$work/shown"
while IFS= read -r line; do
  grep -qxF -- "$line" "$work/shown" || fail "README shows \"$line\", which the run did not print"
done < <(awk '/^## / { s = substr($0, 4) } /^```/ { f = !f; next } f && index(s, "Getting started") == 1' \
  "$readme" | grep -E '^(✓|✘) ')

# Every other gorv line gets past its flags.
checked=0
while IFS= read -r line; do
  # The gorv command itself, without a comment after it: up to a pipe or a
  # closing parenthesis or a redirection.
  line=$(sed -E 's/ +#.*$//; s/^.*\<(gorv [^|)<>]*).*$/\1/; s/ +$//' <<<"$line")
  eval "words=($line)"
  [ "${words[0]}" = gorv ] || continue
  # A command that takes its arguments unparsed completes no flag.
  if [ -z "$("$build/gorv" __complete "${words[1]}" -)" ]; then
    if ! output=$(cd "$(cat "$work/workdir")" && "$build/gorv" "${words[@]:1}" 2>&1 </dev/null); then
      fail "README: \"$line\" failed in the working directory: $output"
    fi
  elif ! output=$("$build/gorv" "${words[@]:1}" --help 2>&1 </dev/null); then
    fail "README: \"$line\" is not accepted: $output"
  fi
  checked=$((checked + 1))
done < <(readme_lines sh | sed -E 's/ +#.*$//' | grep -E '(^|[ (])gorv [a-z]')
echo "README ok: $ran gorv command lines of Getting started ran, $checked gorv lines accepted"
