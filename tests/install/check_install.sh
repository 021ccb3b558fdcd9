#!/bin/bash
# Installs a built tree into a temporary prefix and checks the installed layout:
# the program, its desktop entry, its icon, its AppStream metadata and its manual page,
# each validated.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build_dir=${1:?usage: check_install.sh BUILD_DIR SOURCE_DIR}
source_dir=${2:?usage: check_install.sh BUILD_DIR SOURCE_DIR}

for tool in cmake desktop-file-validate appstreamcli cmp man gzip; do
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
manual="$tmp/share/man/man1/quendal.1.gz"

for file in "$desktop" "$metainfo" "$icon" "$manual"; do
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
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" \
    || fail "metainfo names no GPL-3.0-or-later licence"
fi

if [[ -f $manual ]]; then
  gzip -t "$manual" || fail "${manual#"$tmp"/} is not a whole gzip file"
  cmp -s <(gzip -dc "$manual") "$source_dir/packaging/quendal.1" \
    || fail "installed manual page differs from packaging/quendal.1"
  # man's own warnings (troff and tbl) go to standard error.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null) || fail "man cannot show the manual page"
  [[ -z $warnings ]] || fail "the manual page draws warnings: $warnings"
  page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$manual" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS PORTS FILES "EXIT STATUS"; do
    grep -qx "$section" <<<"$page" || fail "the manual page has no $section section"
  done
  # man justifies its lines, so a phrase may stand with two spaces between its words.
  words=$(tr -s ' ' <<<"$page")
  for text in --help --version /dev/ttyUSB0 dialout "General Public License"; do
    grep -q -- "$text" <<<"$words" || fail "the manual page does not mention $text"
  done
  if [[ -x $binary ]]; then
    # Every option the program's help names stands in the SYNOPSIS.
    synopsis=$(awk '/^SYNOPSIS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$page")
    options=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$binary" --help | grep -E '^ +-' | grep -oE -- '(^| )--?[a-z]+' || true)
    [[ -n $options ]] || fail "the program's help names no option"
    for option in $options; do
      grep -q -- "$option\b" <<<"$synopsis" || fail "the manual page's SYNOPSIS does not name $option"
    done
    version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$binary" --version)
    grep -q "^\.TH QUENDAL 1 .* \"$version\"" <(gzip -dc "$manual") \
      || fail "the manual page is not of $version"
  fi
fi

if ((failures > 0)); then
  echo "$failures install check(s) failed" >&2
  exit 1
fi
echo "install layout OK"
