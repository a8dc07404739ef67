#!/usr/bin/env bash
# scripts/install puts a built application folder where the updater can
# replace it, replaces an earlier install whole, installs the wake helper
# root-owned beside its registration tool (as root, under a scratch root),
# and --remove stops the running copy, takes everything of its own away and
# says what of the person's it kept.
set -euo pipefail
script="$1"
home=$(mktemp -d)
sleeper=""
cleanup() {
  [[ -n "$sleeper" ]] && kill "$sleeper" 2>/dev/null
  rm -rf -- "$home"
}
trap cleanup EXIT
app="$home/build/Parlorix.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Helpers" "$app/Contents/Resources/icons/hicolor/48x48/apps"
# A real program as the application, so that a running copy is one of the
# installed folder's executables.
cp /bin/sleep "$app/Contents/MacOS/Parlorix"
printf '#!/bin/sh\n' >"$app/Contents/Helpers/parlorix"
printf '#!/bin/sh\necho "$*" >>"%s/registrar.log"\n' "$home" >"$app/Contents/Helpers/parlorix-wake-register"
printf '#!/bin/sh\necho the helper\n' >"$app/Contents/Helpers/parlorix-wake-helper"
printf 'seal\n' >"$app/Contents/Helpers/parlorix-wake-helper.codesign"
printf '<policyconfig/>\n' >"$app/Contents/Resources/com.parlorix.wake.register.policy"
printf '{"CFBundleIdentifier":"com.parlorix.app","CFBundleShortVersionString":"3.1.4"}' >"$app/Contents/Info"
printf 'png' >"$app/Contents/Resources/icons/hicolor/48x48/apps/com.parlorix.app.png"
chmod +x "$app/Contents/Helpers/"*

fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state"
export PARLORIX_INSTALL_ROOT="$home/root"
installed="$home/.local/opt/Parlorix.app"
entry="$home/data/applications/com.parlorix.app.desktop"
libexec="$home/root/usr/local/libexec/parlorix"
# Only root can make files root's; anyone else's sudo here refuses.
as_root=$([[ $(id -u) -eq 0 ]] && echo yes || echo no)
if [[ $as_root == no ]]; then
  mkdir -p "$home/bin"
  printf '#!/bin/sh\nexit 1\n' >"$home/bin/sudo"
  chmod +x "$home/bin/sudo"
  export PATH="$home/bin:$PATH"
fi

said=$("$script" "$app" 2>&1)
[[ -x "$installed/Contents/MacOS/Parlorix" ]] || fail "the application was not copied"
grep -qx "Exec=\"$installed/Contents/MacOS/Parlorix\"" "$entry" || fail "the desktop entry is wrong"
[[ -f "$home/data/icons/hicolor/48x48/apps/com.parlorix.app.png" ]] || fail "the icon was not installed"
if [[ $as_root == yes ]]; then
  for f in parlorix-wake-register:755 parlorix-wake-helper:755 parlorix-wake-helper.codesign:644; do
    [[ $(stat -c '%U %a' "$libexec/${f%%:*}") == "root ${f##*:}" ]] || fail "${f%%:*} is not root's ${f##*:}"
  done
  cmp -s "$libexec/parlorix-wake-helper" "$app/Contents/Helpers/parlorix-wake-helper" ||
    fail "the installed helper is not the built one"
  [[ -f "$home/root/usr/share/polkit-1/actions/com.parlorix.wake.register.policy" ]] ||
    fail "the polkit action was not installed"
  # The administrator is told what will run as root, and of which version.
  [[ "$said" == *"wake helper of"*"Parlorix 3.1.4 from $installed/Contents/Helpers/parlorix-wake-helper"* ]] ||
    fail "the install did not name the helper and its version: $said"
else
  [[ ! -e "$libexec" ]] || fail "root's part was installed without root"
  [[ "$said" == *"the wake helper was not installed"* ]] || fail "a refused sudo was not reported"
fi

touch "$installed/left-over"
"$script" "$app" >/dev/null 2>&1
[[ ! -e "$installed/left-over" ]] || fail "a second install kept the old folder's files"
[[ -z "$(ls -A "$home/.local/opt" | grep -v '^Parlorix.app$' || true)" ]] || fail "staging left behind"

if "$script" "$home/nothing" 2>/dev/null; then fail "a missing folder was installed"; fi
[[ -x "$installed/Contents/MacOS/Parlorix" ]] || fail "a refused install removed the installed one"

# The person's own files, and a running copy.
mkdir -p "$home/data/Parlorix/session" "$home/config/Parlorix" "$home/state/Parlorix"
touch "$home/data/Parlorix/session/whatsapp.db" "$home/config/Parlorix/defaults.json" \
  "$home/state/Parlorix/Parlorix.log"
"$installed/Contents/MacOS/Parlorix" 600 &
sleeper=$!

said=$("$script" --remove 2>&1)
if kill -0 "$sleeper" 2>/dev/null; then fail "the running copy was left running"; fi
wait "$sleeper" 2>/dev/null || true
sleeper=""
[[ ! -e "$installed" && ! -e "$entry" ]] || fail "--remove left the folder or the entry"
for left in "$home/.local/opt" "$home/data/applications" "$home/data/icons" "$libexec"; do
  [[ ! -e "$left" ]] || fail "--remove left $left"
done
if [[ $as_root == yes ]]; then
  grep -qx unregister "$home/registrar.log" || fail "the helper was not unregistered"
  [[ ! -e "$home/root/usr/share/polkit-1/actions/com.parlorix.wake.register.policy" ]] ||
    fail "the polkit action was left"
fi
for kept in "$home/data/Parlorix/session" "$home/config/Parlorix" "$home/state/Parlorix"; do
  [[ -e "$kept" ]] || fail "--remove took $kept"
  [[ "$said" == *"$kept"* ]] || fail "--remove did not say it kept $kept: $said"
done
[[ "$said" == *"Stopping the running Parlorix"* ]] || fail "the stop was not said"
[[ "$said" == *"rm -rf -- '$home/data/Parlorix' '$home/config/Parlorix' '$home/state/Parlorix'"* ]] ||
  fail "--remove did not say how to remove what it kept: $said"
[[ "$said" == *"parlorix mcp uninstall <app>"* ]] || fail "--remove did not name mcp uninstall"
echo "1 passed, 0 failed"
