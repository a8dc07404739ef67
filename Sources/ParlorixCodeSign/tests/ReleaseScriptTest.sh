#!/usr/bin/env bash
# scripts/release refuses, before it builds anything, a missing or unusable
# version and an update host that is not https.
set -euo pipefail
script="$1"
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export PARLORIX_RELEASE_BUILD_DIR="$scratch/build" PARLORIX_PRODUCT_BUILD_DIR="$scratch/none"

expect() {
  local status=$1 says=$2
  shift 2
  local out=0
  "$@" >"$scratch/out" 2>"$scratch/err" || out=$?
  [[ $out -eq $status ]] || fail "$* ended with $out, not $status: $(cat "$scratch/err")"
  grep -q -- "$says" "$scratch/err" || fail "$* said: $(cat "$scratch/err")"
}

expect 2 "usage: scripts/release VERSION" "$script"
expect 2 "usage: scripts/release VERSION" "$script" 1.0-beta
expect 2 "usage: scripts/release VERSION" "$script" "1.0; rm -rf ~"
expect 2 "usage: scripts/release VERSION" "$script" 1.0 2.0
expect 1 "no https update host" env -u PARLORIX_UPDATE_HOST "$script" 1.0.0
expect 1 "no https update host" env PARLORIX_UPDATE_HOST=http://updates.example.org "$script" 1.0.0
# The host a product build was configured with counts, when it is https.
mkdir -p "$scratch/none"
echo "PARLORIX_UPDATE_HOST:STRING=file:///srv" >"$scratch/none/CMakeCache.txt"
expect 1 "no https update host" env -u PARLORIX_UPDATE_HOST "$script" 1.0.0
[[ ! -e "$scratch/build" ]] || fail "a refused release began a build"
echo ok
