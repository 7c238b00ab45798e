#!/usr/bin/env bash
# Installs this build into a temporary folder (as CPack does) with a
# throwaway signing key, then checks what the packages would carry: every
# file in place, the application signed as installed, the desktop entry,
# the AppStream metadata (with the screenshots docs/screenshots/ has), the
# manual pages, the polkit action and the maintainer scripts.
#
#   check-staged-install.sh BUILD SOURCE CODESIGN TEAM BINDIR DATADIR UNITDIR LIBEXECDIR POLICYDIR POLKITDIR
set -euo pipefail
build=$1 source=$2 codesign=$3 team=$4 bindir=$5 datadir=$6 unitdir=$7 libexecdir=$8 policydir=$9 polkitdir=${10}

# Only these folders are read by the system bus and by polkit.
case "$policydir" in
    /usr/share/dbus-1/system.d|/etc/dbus-1/system.d) ;;
    *) echo "FAIL: the bus policy goes to $policydir, which the system bus never reads"; exit 1 ;;
esac
[ "$polkitdir" = /usr/share/polkit-1/actions ] \
    || { echo "FAIL: the polkit action goes to $polkitdir, which polkit never reads"; exit 1; }

for tool in desktop-file-validate appstreamcli groff xmllint; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (bash scripts/install-deps.sh)"; exit 77; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
"$codesign" keygen "$stage/team.public" "$stage/team.secret"
DESTDIR=$stage/root TAVRIX_SIGNING_KEY_FILE=$stage/team.secret \
    cmake --install "$build" --component Unspecified >"$stage/install.log"
DESTDIR=$stage/root cmake --install "$build" --component simulator >>"$stage/install.log"
root=$stage/root

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mandir=${datadir}/man
expected=(
    "$bindir/Tavrix" "$bindir/Tavrix.sig" "$bindir/TavrixSMCSimulator"
    "$unitdir/app.tavrix.helper.service" "$unitdir/tavrix-simulator.service"
    "$datadir/applications/app.tavrix.Tavrix.desktop" "$datadir/metainfo/app.tavrix.Tavrix.metainfo.xml"
    "$datadir/icons/hicolor/scalable/apps/app.tavrix.Tavrix.svg"
    "$polkitdir/app.tavrix.helper.policy" "$libexecdir/TavrixServiceControl"
    "$policydir/app.tavrix.helper.conf" "$datadir/dbus-1/system-services/app.tavrix.helper.service"
    "$mandir/man1/Tavrix.1.gz" "$mandir/man8/TavrixHelper.8.gz" "$mandir/man8/TavrixServiceControl.8.gz" "$mandir/man1/TavrixSMCSimulator.1.gz"
    "$datadir/doc/tavrix/copyright" "$datadir/doc/tavrix/changelog.gz"
    "$datadir/doc/tavrix-simulator/copyright" "$datadir/doc/tavrix-simulator/changelog.gz"
    "$datadir/tavrix-simulator/profiles/two-fan-laptop.json" "$datadir/tavrix-simulator/profiles/one-fan-desktop.json"
    "$datadir/tavrix-simulator/profiles/fanless-laptop.json"
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("$datadir/icons/hicolor/${size}x${size}/apps/app.tavrix.Tavrix.png")
done
# The tray's symbols, which hosts look up by name and recolour.
for symbol in fanblades thermometer-medium flame-fill; do
    expected+=("$datadir/icons/hicolor/scalable/status/app.tavrix.Tavrix-$symbol-symbolic.svg")
done
for file in "${expected[@]}"; do
    [ -e "$root$file" ] || fail "not installed: $file"
done
for size in 16 256; do
    png=$root$datadir/icons/hicolor/${size}x${size}/apps/app.tavrix.Tavrix.png
    [ -e "$png" ] && ! file "$png" | grep -q "PNG image data, $size x $size" && fail "$png is not a $size×$size PNG"
done

# Signed where it was installed: the signature covers the installed file,
# and no other.
"$codesign" verify "$stage/team.public" "$team" "$root$bindir/Tavrix" || fail "the installed application's signature"
cp "$root$bindir/Tavrix" "$stage/changed" && cp "$root$bindir/Tavrix.sig" "$stage/changed.sig"
printf 'x' >>"$stage/changed"
"$codesign" verify "$stage/team.public" "$team" "$stage/changed" 2>/dev/null && fail "a changed application still verifies"

desktop=$root$datadir/applications/app.tavrix.Tavrix.desktop
desktop-file-validate "$desktop" | grep -v ': hint: ' && fail "desktop-file-validate"
grep -qx 'Name=Tavrix' "$desktop" || fail "the desktop entry's name"
grep -qx 'Categories=System;Monitor;HardwareSettings;' "$desktop" || fail "the desktop entry's categories"
grep -qx 'Icon=app.tavrix.Tavrix' "$desktop" || fail "the desktop entry's icon"

metainfo=$root$datadir/metainfo/app.tavrix.Tavrix.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$stage/appstream.log" 2>&1 || { cat "$stage/appstream.log"; fail "appstreamcli validate"; }
for shot in "$source"/docs/screenshots/popover-*-light.png; do
    [ -e "$shot" ] || continue
    name=$(basename "$shot")
    case "$name" in popover-normal-*|popover-helper-banner-*|popover-override-bubble-*|popover-hand-off-*|popover-fanless-*|popover-runtime-error-*) ;;
        *) continue ;; esac
    grep -q "/screenshots/$name</image>" "$metainfo" || fail "the metadata lacks the screenshot $name"
done
grep -q 'release version="[0-9]' "$metainfo" || fail "the metadata's release"

for page in "$root$mandir"/man*/*.gz; do
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1 || true)
    [ -z "$warnings" ] || { echo "$warnings"; fail "manual page $(basename "$page")"; }
done

# One action, for active local sessions only, naming the installed program.
policy=$root$polkitdir/app.tavrix.helper.policy
action() { xmllint --xpath "string(/policyconfig/action[@id='app.tavrix.helper.manage-service']/$1)" "$policy"; }
if xmllint --noout "$policy"; then
    [ "$(xmllint --xpath 'count(/policyconfig/action)' "$policy")" = 1 ] || fail "the polkit policy has more than one action"
    [ "$(action defaults/allow_any)" = no ] || fail "the polkit action allows any session"
    [ "$(action defaults/allow_inactive)" = no ] || fail "the polkit action allows inactive sessions"
    [ "$(action defaults/allow_active)" = auth_admin_keep ] || fail "the polkit action's answer for active sessions"
    [ "$(action "annotate[@key='org.freedesktop.policykit.exec.path']")" = "$libexecdir/TavrixServiceControl" ] \
        || fail "the polkit action does not name the installed service-control program"
else
    fail "the polkit policy is not well-formed XML"
fi

for script in "$source"/packaging/debian/postinst "$source"/packaging/debian/prerm "$source"/packaging/debian/postrm \
    "$source"/packaging/debian/simulator-postinst "$source"/packaging/debian/simulator-prerm "$source"/packaging/debian/simulator-postrm; do
    sh -n "$script" || fail "shell syntax of $script"
    [ -x "$script" ] || fail "$script is not executable"
    head -1 "$script" | grep -qx '#!/bin/sh' || fail "$script is not a /bin/sh script"
    grep -qx 'set -e' "$script" || fail "$script does not stop at the first error"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "staged install: ${#expected[@]} files, signature, desktop entry, metadata, manual pages, polkit action, maintainer scripts: ok"
