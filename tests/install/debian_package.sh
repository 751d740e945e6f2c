#!/usr/bin/env bash
# cpack makes the Debian packages brightwater, libymplay1 and libymplay-dev: named for the project's
# version, their dependencies declared (SDL2, libFLAC, the C and C++ runtimes; the -dev package on
# the library of its version), holding between them the installed files under /usr, each with its
# copyright file and changelog; lintian (when installed) finds nothing to complain about; unpacked
# into a temporary root, ymtool runs and states the version. Exit 77 (skipped) without dpkg-deb. The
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
libdeb=("$work"/out/libymplay1_"$version"_*.deb)
devdeb=("$work"/out/libymplay-dev_"$version"_*.deb)
[[ -f "${libdeb[0]}" && -f "${devdeb[0]}" ]] || fail "no libymplay1 and libymplay-dev packages made: $(ls "$work/out")"
packages=(brightwater libymplay1 libymplay-dev)
if [[ -n "$plugin" ]]; then
  packages+=(gstreamer1.0-ym)
  gstdeb=("$work"/out/gstreamer1.0-ym_"$version"_*.deb)
  [[ -f "${gstdeb[0]}" ]] || fail "no gstreamer1.0-ym_${version}_*.deb made: $(ls "$work/out")"
fi
[[ $(ls "$work"/out/*.deb | wc -l) == "${#packages[@]}" ]] || fail "other packages made: $(ls "$work/out")"
debs=("${deb[0]}" "${libdeb[0]}" "${devdeb[0]}")
[[ -n "$plugin" ]] && debs+=("${gstdeb[0]}")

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

[[ $(dpkg-deb -f "${devdeb[0]}" Depends) == "libymplay1 (= $version)" ]] ||
  fail "libymplay-dev's Depends: $(dpkg-deb -f "${devdeb[0]}" Depends)"
grep -qx "libymplay 1 libymplay1 (= $version)" <(dpkg-deb --ctrl-tarfile "${libdeb[0]}" | tar -xO ./shlibs) ||
  fail "libymplay1 has no shlibs entry for libymplay.so.1"
grep -qx "activate-noawait ldconfig" <(dpkg-deb --ctrl-tarfile "${libdeb[0]}" | tar -xO ./triggers) ||
  fail "libymplay1 does not trigger ldconfig"
# The library's files go where a library's users expect them: the shared object alone in libymplay1.
grep -q "usr/lib/libymplay.so.$version$" <<<"$(dpkg-deb -c "${libdeb[0]}")" || fail "libymplay1 lacks the library"
grep -q "usr/include/ymplay/ymplay.h$" <<<"$(dpkg-deb -c "${devdeb[0]}")" || fail "libymplay-dev lacks the headers"
if grep -q "usr/lib/" <<<"$(dpkg-deb -c "${deb[0]}")"; then fail "brightwater holds library files"; fi
if [[ -n "$plugin" ]]; then
  [[ "$depends" != *libgstreamer* ]] || fail "brightwater depends on GStreamer: $depends"
  gst_depends=$(dpkg-deb -f "${gstdeb[0]}" Depends)
  grep -q "libgstreamer1.0-0" <<<"$gst_depends" ||
    fail "gstreamer1.0-ym's Depends does not name libgstreamer1.0-0: $gst_depends"
  grep -q "usr/$plugin$" <<<"$(dpkg-deb -c "${gstdeb[0]}")" || fail "gstreamer1.0-ym lacks usr/$plugin"
fi

# Between them the packages hold the installed files, and each its copyright file and changelog
# (and the library and plugin packages their lintian overrides).
want=$( (tr ' ' '\n' <<<"$expected" | sed 's|^|usr/|'
         if [[ -n "$plugin" ]]; then echo "usr/$plugin"; fi
         for p in "${packages[@]}"; do
           echo "usr/share/doc/$p/copyright"
           echo "usr/share/doc/$p/changelog.gz"
         done
         echo usr/share/lintian/overrides/libymplay1
         echo usr/share/lintian/overrides/libymplay-dev
         if [[ -n "$plugin" ]]; then echo usr/share/lintian/overrides/gstreamer1.0-ym; fi) | sort)
have=$(for p in "${debs[@]}"; do dpkg-deb -c "$p"; done |
       awk '$1 !~ /^[dl]/ {print $NF}' | sed 's|^\./||' | sort)
[[ "$have" == "$want" ]] || fail "the packages' files differ from the expected ones:
$(diff <(echo "$want") <(echo "$have") || true)"

if command -v lintian >/dev/null; then
  for p in "${debs[@]}"; do
    complaints=$(lintian "$p" 2>&1 | grep -E "^[EW]: " || true)
    [[ -z $complaints ]] || fail "lintian on $(basename "$p"):
$complaints"
  done
else
  echo "lintian is not installed: the packages are not checked with it"
fi

for p in "${deb[0]}" "${libdeb[0]}" "${devdeb[0]}"; do dpkg-deb -x "$p" "$work/root"; done
[[ $("$work/root/usr/bin/ymtool" --version) == "ymtool $version" ]] || fail "the package's ymtool --version"
if [[ -x "$work/root/usr/libexec/brightwater/ymtool-play" ]]; then
  "$work/root/usr/bin/ymtool" play --help | grep -q "^Usage: ymtool play" || fail "the package's ymtool play --help"
fi
echo "ok"
