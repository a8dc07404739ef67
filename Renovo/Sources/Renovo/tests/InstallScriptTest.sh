#!/usr/bin/env bash
# scripts/install puts a built application folder where the updater can
# replace it, replaces an earlier install whole, and --remove takes it away.
set -euo pipefail
script="$1"
home=$(mktemp -d)
trap 'rm -rf -- "$home"' EXIT
app="$home/build/Parlorix.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Helpers"
printf '#!/bin/sh\n' >"$app/Contents/MacOS/Parlorix"
printf '#!/bin/sh\n' >"$app/Contents/Helpers/parlorix"
chmod +x "$app/Contents/MacOS/Parlorix" "$app/Contents/Helpers/parlorix"

fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$home" XDG_DATA_HOME="$home/data"
installed="$home/.local/opt/Parlorix.app"
entry="$home/data/applications/com.parlorix.app.desktop"

"$script" "$app" >/dev/null
[[ -x "$installed/Contents/MacOS/Parlorix" ]] || fail "the application was not copied"
grep -qx "Exec=\"$installed/Contents/MacOS/Parlorix\"" "$entry" || fail "the desktop entry is wrong"

touch "$installed/left-over"
"$script" "$app" >/dev/null
[[ ! -e "$installed/left-over" ]] || fail "a second install kept the old folder's files"
[[ -z "$(ls -A "$home/.local/opt" | grep -v '^Parlorix.app$' || true)" ]] || fail "staging left behind"

if "$script" "$home/nothing" 2>/dev/null; then fail "a missing folder was installed"; fi
[[ -x "$installed/Contents/MacOS/Parlorix" ]] || fail "a refused install removed the installed one"

"$script" --remove >/dev/null
[[ ! -e "$installed" && ! -e "$entry" ]] || fail "--remove left something"
echo "1 passed, 0 failed"
