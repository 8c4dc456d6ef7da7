#!/usr/bin/env bash
# The install target as a packager runs it: `cmake --install BUILD --prefix
# /usr` into a DESTDIR gives exactly the program, vaultd, the desktop entry,
# the saved-scan type and the icons; the entry and the type pass the
# desktop's checkers; every icon has its size; and with the root's share
# folder in XDG_DATA_DIRS and its MIME cache made, the desktop tells a
# saved scan's type and names our entry as its program.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
for tool in desktop-file-validate xmllint identify update-mime-database gio xdg-mime; do
  if ! command -v $tool >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR=$root/dest cmake --install "$build" --prefix /usr >"$root/install.log" 2>&1 || { cat "$root/install.log"; fail "cmake --install failed"; }
share=$root/dest/usr/share

expected=$(
  echo usr/bin/QX
  echo usr/bin/vaultd
  echo usr/libexec/quarnex/qx-preview-decoder
  echo usr/share/applications/com.zentavo.Quarnex.desktop
  echo usr/share/mime/packages/com.zentavo.Quarnex.xml
  for size in 16 22 24 32 48 64 128 256; do
    echo usr/share/icons/hicolor/${size}x${size}/apps/com.zentavo.Quarnex.png
    echo usr/share/icons/hicolor/${size}x${size}/mimetypes/application-x-qxwscan.png
  done | sort
)
actual=$(cd "$root/dest" && find . -type f | sed 's|^\./||' | sort)
if [ "$(echo "$expected" | sort)" != "$actual" ]; then
  diff <(echo "$expected" | sort) <(echo "$actual")
  fail "the installed files differ from the list"
fi
[ -x "$root/dest/usr/bin/QX" ] || fail "QX is not executable"
[ -x "$root/dest/usr/libexec/quarnex/qx-preview-decoder" ] || fail "the preview helper is not executable"

out=$(desktop-file-validate "$share/applications/com.zentavo.Quarnex.desktop") || fail "desktop-file-validate: $out"
if echo "$out" | grep -q -e "error:" -e "warning:"; then fail "desktop-file-validate: $out"; fi
grep -qx 'Exec=QX %f' "$share/applications/com.zentavo.Quarnex.desktop" || fail "Exec is not 'QX %f'"
xmllint --noout "$share/mime/packages/com.zentavo.Quarnex.xml" || fail "xmllint refuses the MIME package"

for size in 16 22 24 32 48 64 128 256; do
  for icon in apps/com.zentavo.Quarnex mimetypes/application-x-qxwscan; do
    got=$(identify -format '%wx%h' "$share/icons/hicolor/${size}x${size}/$icon.png") || fail "identify $icon $size"
    [ "$got" = "${size}x${size}" ] || fail "$icon at ${size}x${size} is $got"
  done
done

update-mime-database "$share/mime" || fail "update-mime-database"
home=$root/home
mkdir -p "$home/config" "$home/data"
head -c 100 /dev/urandom >"$home/x.qxwscan"
run() { env -u XDG_CURRENT_DESKTOP HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_DATA_DIRS="$share:/usr/share" "$@"; }
type=$(cd "$home" && run gio info -a standard::content-type x.qxwscan | sed -n 's/.*standard::content-type: //p')
[ "$type" = "application/x-qxwscan" ] || fail "gio gives the type '$type'"
default=$(run xdg-mime query default application/x-qxwscan)
[ "$default" = "com.zentavo.Quarnex.desktop" ] || fail "xdg-mime gives the program '$default'"
echo "installed: $(echo "$actual" | wc -l) files; type $type; program $default"
