#!/usr/bin/env bash
# Builds the Debian package of gorv from a build tree with cpack, unpacks it
# into a scratch root and checks what it holds and says: the stripped program,
# a manual page for every command that renders without warnings and lists the
# command's flags, the completions (bash completes "gorv sy" to "sync"), the
# copyright file and the changelog; then that cmake --install installs the
# same files.
# Usage: check_deb_package.sh <build-dir>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/gorv_*.deb)
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
echo "Depends: $depends"
has_dependency() { tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qx "$1"; }

# The libraries gorv opens on first use, by the package that holds them here.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
arch_dir=/usr/lib/$multiarch
for soname in libcurl.so.4 libssh.so.4 libcrypto.so.3; do
  package=$(dpkg-query -S "$(readlink -f "$arch_dir/$soname")" | head -1 | cut -d: -f1)
  has_dependency "$package" || fail "Depends lacks $package (for $soname)"
done
# libc (what dpkg-shlibdeps finds for the linked libraries) and git, which gorv runs.
for package in libc6 git; do
  has_dependency "$package" || fail "Depends lacks $package"
done
# Every shared library the program needs is covered by a dependency.
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
gorv=$work/root/usr/bin/gorv
for library in $(readelf -d "$gorv" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  package=$(dpkg-query -S "*/$multiarch/$library" | grep -v '^diversion' | head -1 | cut -d: -f1)
  has_dependency "$package" || fail "Depends lacks $package (for $library, which gorv links)"
done

# Start-up: an optimised build links libstdc++ and RE2 in, so that the loader
# binds a few hundred symbols, not two thousand, before main.
if grep -q '^GORV_STATIC_RUNTIME:BOOL=ON$' "$build/CMakeCache.txt"; then
  if readelf -d "$gorv" | grep -E 'NEEDED.*(libstdc\+\+|libre2|libgcc_s)'; then
    fail "the packaged gorv links libstdc++, libgcc_s or RE2 dynamically"
  fi
  relocations=$(HOME=$work LD_DEBUG=statistics "$gorv" version 2>&1 >/dev/null |
    sed -n 's/.*final number of relocations: *//p')
  [ -n "$relocations" ] && [ "$relocations" -lt 600 ] ||
    fail "the loader applies ${relocations:-an unknown number of} relocations for gorv version"
fi

[ "$(field Package)" = gorv ] || fail "package name"
version=$(field Version)
[ "$version" = "$("$build/gorv" version | sed 's/.*Version: //; s/\x1b\[[0-9;]*m//g')" ] ||
  fail "the package's version $version is not the program's"
maintainer=$(field Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[a-z0-9-]+(\.[a-z0-9-]+)+\>$ ]] || fail "maintainer: $maintainer"
[[ $maintainer != *localhost* ]] || fail "maintainer: $maintainer"
description=$(field Description | tail -n +2)
[ "$(wc -w <<<"$description")" -gt 20 ] || fail "extended description: $description"

# The program, stripped.
[ "$("$gorv" --version)" = "$("$build/gorv" version)" ] || fail "packaged gorv"
if readelf -S --wide "$gorv" | grep -Eq ' \.(symtab|debug_info) '; then
  fail "usr/bin/gorv is not stripped"
fi

# A manual page for gorv and every command its help lists, rendered without a
# warning, naming the command and every flag its help lists.
man_dir=$work/root/usr/share/man/man1
export MANWIDTH=100
check_page() {
  local words=("$@") page
  page=$man_dir/$(IFS=-; echo "gorv${words[*]:+-${words[*]}}").1.gz
  [ -f "$page" ] || fail "no manual page $page for gorv ${words[*]}"
  local warnings text help
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on $(basename "$page"): $warnings"
  text=$(man -l "$page" 2>/dev/null)
  help=$(NO_COLOR=1 "$gorv" help "${words[@]}")
  for flag in $(grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z_-]*' <<<"$help" | grep -oE -- '--[a-z_-]+'); do
    grep -qF -- "$flag" <<<"$text" || fail "$(basename "$page") lacks $flag, which the help lists"
  done
  grep -q '^EXIT STATUS' <<<"$text" || fail "$(basename "$page") lacks its exit statuses"
  grep -q '^ENVIRONMENT' <<<"$text" || fail "$(basename "$page") lacks its environment"
  pages=$((pages + 1))
  # The commands below this one, from its help.
  local child
  for child in $(sed -n '/^Available Commands:/,/^$/p' <<<"$help" | awk 'NR > 1 && NF { print $1 }'); do
    [ "$child" = help ] && continue
    check_page "${words[@]}" "$child"
  done
}
pages=0
check_page
for page in gorv-sync gorv-admin-deploy gorv-code-review-create gorv-multi-repo-code-review-merge; do
  [ -f "$man_dir/$page.1.gz" ] || fail "no manual page $page"
done
man -l "$man_dir/gorv-sync.1.gz" 2>/dev/null | grep -q 'gorv sync -j 8' || fail "gorv-sync(1) lacks the help's examples"

# Completions where bash, zsh and fish look for them; bash completes "gorv sy".
completions=$work/root/usr/share/bash-completion/completions/gorv
[ -f "$work/root/usr/share/zsh/vendor-completions/_gorv" ] || fail "zsh completion missing"
[ -f "$work/root/usr/share/fish/vendor_completions.d/gorv.fish" ] || fail "fish completion missing"
completed=$(HOME=$work PATH=$work/root/usr/bin:$PATH bash -c '
  source "$1"
  function=$(complete -p gorv | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
  COMP_WORDS=(gorv sy)
  COMP_CWORD=1
  "$function"
  echo "${COMPREPLY[*]}"' bash "$completions")
[ "$completed" = sync ] || fail "bash completes \"gorv sy\" to \"$completed\", not \"sync\""
# zsh's compinit finds the installed function for gorv in its vendor folder.
HOME=$work zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$2/zcompdump"
  [[ ${_comps[gorv]} == _gorv ]]' zsh "$work/root/usr/share/zsh/vendor-completions" "$work" ||
  fail "zsh's compinit does not take _gorv for gorv"
fish --no-execute "$work/root/usr/share/fish/vendor_completions.d/gorv.fish" || fail "gorv.fish does not parse"

# Copyright (machine-readable) and the changelog of this version.
doc=$work/root/usr/share/doc/gorv
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"
grep -q 'All rights reserved' "$doc/copyright" || fail "copyright does not reserve the rights"
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest version is not $version"

# cmake --install puts the same files under its prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
diff <(cd "$work/root/usr" && find . -type f | sort) <(cd "$work/prefix" && find . -type f | sort) ||
  fail "cmake --install and the package install different files"
echo "package ok: $(basename "$deb"), $pages manual pages"
