#!/bin/bash
# Installs a built tree into a temporary prefix and checks the installed layout:
# the program, its desktop entry, its icon and its AppStream metadata, each validated.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build_dir=${1:?usage: check_install.sh BUILD_DIR SOURCE_DIR}
source_dir=${2:?usage: check_install.sh BUILD_DIR SOURCE_DIR}

for tool in cmake desktop-file-validate appstreamcli cmp; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build_dir" --prefix "$tmp"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

app_id=io.github.quendal.Quendal
desktop="$tmp/share/applications/$app_id.desktop"
metainfo="$tmp/share/metainfo/$app_id.metainfo.xml"
icon="$tmp/share/icons/hicolor/scalable/apps/quendal.svg"
binary="$tmp/bin/quendal"

for file in "$desktop" "$metainfo" "$icon"; do
  [[ -f $file ]] || fail "not installed: ${file#"$tmp"/}"
done
[[ -f $binary && -x $binary ]] || fail "not installed as an executable: bin/quendal"

if [[ -f $icon ]]; then
  cmp -s "$icon" "$source_dir/app/pictures/quendal.svg" || fail "installed icon differs from app/pictures/quendal.svg"
fi

if [[ -f $desktop ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects ${desktop#"$tmp"/}"
  grep -qx 'Exec=quendal' "$desktop" || fail "desktop entry does not start quendal"
  grep -qx 'Icon=quendal' "$desktop" || fail "desktop entry does not name the quendal icon"
fi

if [[ -f $metainfo ]]; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects ${metainfo#"$tmp"/}"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "metainfo does not launch $app_id.desktop"
fi

if ((failures > 0)); then
  echo "$failures install check(s) failed" >&2
  exit 1
fi
echo "install layout OK"
