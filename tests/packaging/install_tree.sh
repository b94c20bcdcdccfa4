#!/usr/bin/env bash
# Installs the build into a temporary staging folder (DESTDIR) with the
# package's prefix /usr and checks the tree: the binary, the menu entry and
# its icon in every size, the print bridge where it is built, the foot
# switch's udev rule, the help folder with
# every picture its page names, the print templates of resources/templates,
# the copyright, changelog and manual page; nothing outside /usr.
# Usage: install_tree.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 source=$3
stage=$(mktemp -d /tmp/tovira-install-XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >/dev/null

[ "$(ls -A "$stage")" = usr ] || fail "installed outside /usr: $(ls -A "$stage")"
[ -x "$stage/usr/bin/tovira2" ] || fail "no executable usr/bin/tovira2"
[ "$(ls "$stage/usr/bin")" = tovira2 ] || fail "usr/bin holds more than the station: $(ls "$stage/usr/bin")"
# The print bridge, where it is built: in the package's private folder, with
# no library search path of its own (the station gives it LibreOffice's).
if [ -e "$build/app/tovira2-calc" ]; then
  bridge=$stage/usr/lib/tovira2/tovira2-calc
  [ -x "$bridge" ] || fail "no executable usr/lib/tovira2/tovira2-calc"
  ! readelf -d "$bridge" | grep -E 'RUNPATH|RPATH' || fail "the installed bridge carries a library search path"
fi

entry=$stage/usr/share/applications/tovira2.desktop
[ -f "$entry" ] || fail "no menu entry"
desktop-file-validate "$entry" || fail "the menu entry does not validate"
grep -qx 'Name=Tovira2' "$entry" || fail "the entry's name is not Tovira2"
grep -q '^Name\[ja\]=' "$entry" || fail "the entry has no Japanese name"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "${exec_line%% *}" = tovira2 ] || fail "the entry starts '$exec_line', not the installed tovira2"
icon=$(sed -n 's/^Icon=//p' "$entry")
for side in 16 32 48 64 128 256; do
  png=$stage/usr/share/icons/hicolor/${side}x${side}/apps/$icon.png
  [ -f "$png" ] || fail "no icon $png"
  [ "$(identify -format '%wx%h' "$png")" = "${side}x${side}" ] || fail "$png is not ${side}x${side}"
done

rule=$stage/usr/lib/udev/rules.d/60-tovira2-foot-switch.rules
cmp -s "$rule" "$source/packaging/udev/60-tovira2-foot-switch.rules" || fail "the udev rule is missing or differs"

data=$stage/usr/share/tovira2
page=$data/Tovira2_Help/tovira.html
[ -s "$page" ] || fail "no help page"
pictures=$(grep -o 'src="[^"]*"' "$page" | sed 's/^src="//; s/"$//')
[ -n "$pictures" ] || fail "the help page shows no pictures"
for picture in $pictures; do
  [ -s "$data/Tovira2_Help/$picture" ] || fail "the help page's picture $picture is not installed"
done
shopt -s nullglob
for template in "$source"/resources/templates/*.xlsx; do
  cmp -s "$template" "$data/$(basename "$template")" || fail "template $(basename "$template") not installed"
done

doc=$stage/usr/share/doc/tovira2
[ -s "$doc/copyright" ] || fail "no copyright file"
gzip -t "$doc/changelog.gz" || fail "no changelog"
gzip -t "$stage/usr/share/man/man1/tovira2.1.gz" || fail "no manual page"
echo "install tree: $(find "$stage" -type f | wc -l) files below /usr, all in place"
