#!/bin/sh
# Runs the statically linked corvane-audit inside an empty chroot that holds
# only the binary (and /proc, mounted in a private mount namespace), as on an
# audited host that has none of its libraries. Exit 77 (skipped) when not root.
set -eu

bin=${1:?usage: static_chroot.sh BINARY}
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "static_chroot: needs root and unshare" >&2
  exit 77
fi

root=$(mktemp -d /tmp/corvane-chroot.XXXXXX)
trap 'rm -rf "$root"' EXIT
cp "$bin" "$root/corvane-audit"
mkdir "$root/proc"

fail() {
  echo "static_chroot: $*" >&2
  exit 1
}

# No interpreter, no libraries: a dynamic binary cannot even start here.
out=$(chroot "$root" /corvane-audit --version) || fail "--version failed"
[ "$out" = "corvane-audit 2.2.0" ] || fail "--version printed '$out'"

# A single check with /proc mounted; its report file lands in the chroot's /.
out=$(unshare -m --propagation private sh -c '
  mount -t proc proc "$1/proc" && cd "$1" && chroot "$1" /corvane-audit --check swap-off -o /report.tsv
' sh "$root") || fail "--check swap-off failed: $out"
case $out in
  *swap-off*) ;;
  *) fail "--check swap-off printed '$out'" ;;
esac
grep -q '^swap-off	' "$root/report.tsv" || fail "report has no swap-off row: $(cat "$root/report.tsv")"
echo "static_chroot: ok"
