#!/bin/bash
# Builds the Debian package from a built tree and checks it: control fields, declared
# dependencies and recommendations, the files it carries (the manual page among them),
# that dpkg would install it, and that the packaged program answers --version without a
# display and shows its window under Xvfb.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build_dir=${1:?usage: check_package.sh BUILD_DIR SOURCE_DIR}
source_dir=${2:?usage: check_package.sh BUILD_DIR SOURCE_DIR}

for tool in cpack dpkg dpkg-deb dpkg-query; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

log=$(cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$tmp" 2>&1) || { echo "$log" >&2; exit 1; }
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$log")
[[ -n $deb && -f $deb ]] || { echo "$log" >&2; echo "FAIL: cpack reported no .deb" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }

[[ $(field Package) == quendal ]] || fail "Package is '$(field Package)', not quendal"
[[ $(field Section) == electronics ]] || fail "Section is '$(field Section)', not electronics"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ -n $(field Description) ]] || fail "no Description"
expected_name="quendal_$(field Version)_$(field Architecture).deb"
[[ $(basename "$deb") == "$expected_name" ]] || fail "package file is $(basename "$deb"), expected $expected_name"

# Every dependency names a real package (these are installed wherever the program was built),
# and the Qt libraries the program runs on are among them.
depends=$(field Depends)
mapfile -t names < <(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d')
for name in "${names[@]}"; do
  dpkg-query -W "$name" >/dev/null 2>&1 || fail "dependency $name is not a known installed package"
done
# fonts-liberation: the font the window is measured in.
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6svg6 fonts-liberation; do
  printf '%s\n' "${names[@]}" | grep -qx "$lib" || fail "Depends lacks $lib: $depends"
done
# Qt's own texts in Italian come from Debian's translations.
grep -qw qt6-translations-l10n <<<"$(field Recommends)" \
  || fail "Recommends lacks qt6-translations-l10n: $(field Recommends)"

dpkg-deb --contents "$deb"
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/quendal \
            ./usr/share/applications/io.github.quendal.Quendal.desktop \
            ./usr/share/icons/hicolor/scalable/apps/quendal.svg \
            ./usr/share/metainfo/io.github.quendal.Quendal.metainfo.xml \
            ./usr/share/man/man1/quendal.1.gz \
            ./usr/share/doc/quendal/copyright \
            ./usr/share/doc/quendal/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || fail "package lacks $path"
done
grep -q '^-rwxr-xr-x .* \./usr/bin/quendal$' <<<"$contents" || fail "usr/bin/quendal is not executable"
outside=$(awk '{ print $NF }' <<<"$contents" | grep -v '^\./usr/' | grep -vx '\./' || true)
[[ -z $outside ]] || fail "package installs outside /usr: $outside"

# The changelog's latest entry is this version; the copyright file is machine-readable.
packaged() { dpkg-deb --fsys-tarfile "$deb" | tar -xO "$1"; }
latest=$(packaged ./usr/share/doc/quendal/changelog.gz | gzip -dc | head -n1)
[[ $latest == "quendal ($(field Version)) "* ]] || fail "the changelog's latest entry is '$latest', the package is $(field Version)"
packaged ./usr/share/doc/quendal/copyright | head -n1 \
  | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
packaged ./usr/share/doc/quendal/copyright | grep -qx 'License: GPL-3.0-or-later' \
  || fail "the copyright file does not license the program under GPL-3.0-or-later"

# Lintian finds no error; its warnings and notes are the ones the README lists.
if command -v lintian >/dev/null; then
  lintian_said=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  echo "$lintian_said"
  errors=$(grep '^E: ' <<<"$lintian_said" || true)
  [[ -z $errors ]] || fail "lintian reports errors: $errors"
else
  fail "lintian is not installed (scripts/setup installs it)"
fi

# dpkg checks dependencies and conflicts against this system without changing it.
if ((EUID == 0)); then
  dpkg --dry-run -i "$deb" || fail "dpkg --dry-run -i refuses the package"
else
  echo "SKIP: dpkg --dry-run -i needs root; the other checks ran"
fi

dpkg-deb -x "$deb" "$tmp/root"
version_told=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$tmp/root/usr/bin/quendal" --version) \
  || fail "the packaged program does not answer --version without a display"
[[ $version_told == "quendal $(field Version)" ]] || fail "--version says '$version_told', the package is $(field Version)"
"$source_dir/scripts/screenshot" --check "$tmp/root/usr/bin/quendal" \
  || fail "the packaged program did not show its window as expected"

if ((failures > 0)); then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package OK: $(basename "$deb")"
