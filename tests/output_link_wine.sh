#!/usr/bin/env bash
# zqprobe.exe under Wine writes an output file through a symbolic link made
# on the Linux side and keeps the link (the file it writes without a probe:
# its man page, through the same output path as -o):
#
#   output_link_wine.sh RUNNER PREFIX ARCH ZQPROBE.EXE
#
# RUNNER is tests/run_under_wine.sh. Exits 0 when the link is still a link,
# its target holds the page and nothing else was left in the folders.
set -euo pipefail
runner=$1 prefix=$2 arch=$3 tool=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir real
echo "the old page" >real/zqprobe.1
ln -s real/zqprobe.1 page.1
"$runner" - "$prefix" "$arch" "$tool" generate man page.1 >/dev/null
fail() { echo "output_link_wine: $*" >&2; ls -la "$dir" "$dir/real" >&2; exit 1; }
[ -L page.1 ] || fail "page.1 is no longer a link"
[ "$(readlink page.1)" = real/zqprobe.1 ] || fail "page.1 leads elsewhere"
head -n1 real/zqprobe.1 | grep -q '^\.TH ZQPROBE 1' || fail "the target does not hold the page"
[ "$(ls -A)" = "$(printf 'page.1\nreal')" ] || fail "a file was left beside the link"
[ "$(ls -A real)" = zqprobe.1 ] || fail "a file was left beside the target"
echo "output_link_wine: the link stays and its target holds the page"
