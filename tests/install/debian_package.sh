#!/usr/bin/env bash
# cpack makes a Debian package: named for the project's version, its dependencies declared (SDL2,
# libFLAC, the C and C++ runtimes), holding the installed files under /usr; unpacked into a
# temporary root, its ymtool runs and states the version. Exit 77 (skipped) without dpkg-deb. The
# library's links (libymplay.so, .so.1) are not counted among the files. Given the GStreamer plugin's
# file, its own package gstreamer1.0-ym holds just that and depends on GStreamer; brightwater does not.
set -euo pipefail
usage="usage: debian_package.sh CPACK BUILD_DIR VERSION 'EXPECTED FILES' [PLUGIN_FILE]"
cpack=${1:?$usage}
build=${2:?$usage}
version=${3:?$usage}
expected=${4:?$usage}
plugin=${5:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps (dpkg-dev) is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -5 "$work/cpack.log")"
deb=("$work"/out/brightwater_"$version"_*.deb)
[[ -f "${deb[0]}" ]] || fail "no brightwater_${version}_*.deb made: $(ls "$work/out")"

info=$(dpkg-deb -I "${deb[0]}")
[[ $(dpkg-deb -f "${deb[0]}" Package) == brightwater ]] || fail "package name: $info"
[[ $(dpkg-deb -f "${deb[0]}" Version) == "$version" ]] || fail "package version: $info"
depends=$(dpkg-deb -f "${deb[0]}" Depends)
for lib in libc6 libstdc++6 libflac; do
  grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done
if [[ " $expected " == *" libexec/brightwater/ymtool-play "* ]]; then
  grep -q "libsdl2" <<<"$depends" || fail "Depends does not name libsdl2: $depends"
fi

want=$(tr ' ' '\n' <<<"$expected" | sed 's|^|usr/|' | sort)
have=$(dpkg-deb -c "${deb[0]}" | awk '$1 !~ /^[dl]/ {print $NF}' | sed 's|^\./||' | sort)
[[ "$have" == "$want" ]] || fail "the package's files differ from the expected ones:
$(diff <(echo "$want") <(echo "$have") || true)"

dpkg-deb -x "${deb[0]}" "$work/root"
[[ $("$work/root/usr/bin/ymtool" --version) == "ymtool $version" ]] || fail "the package's ymtool --version"
if [[ -x "$work/root/usr/libexec/brightwater/ymtool-play" ]]; then
  "$work/root/usr/bin/ymtool" play --help | grep -q "^Usage: ymtool play" || fail "the package's ymtool play --help"
fi
if [[ -n "$plugin" ]]; then
  [[ "$depends" != *libgstreamer* ]] || fail "brightwater depends on GStreamer: $depends"
  gst_deb=("$work"/out/gstreamer1.0-ym_"$version"_*.deb)
  [[ -f "${gst_deb[0]}" ]] || fail "no gstreamer1.0-ym_${version}_*.deb made: $(ls "$work/out")"
  gst_depends=$(dpkg-deb -f "${gst_deb[0]}" Depends)
  grep -q "libgstreamer1.0-0" <<<"$gst_depends" || fail "gstreamer1.0-ym's Depends does not name libgstreamer1.0-0: $gst_depends"
  gst_files=$(dpkg-deb -c "${gst_deb[0]}" | awk '$1 !~ /^[dl]/ {print $NF}' | sed 's|^\./||')
  [[ "$gst_files" == "usr/$plugin" ]] || fail "gstreamer1.0-ym holds $gst_files, not usr/$plugin"
fi
echo "ok"
