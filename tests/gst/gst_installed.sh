#!/usr/bin/env bash
# The plugin as `cmake --install` leaves it: lib/gstreamer-1.0/libgstymdec.so under the prefix, found
# there by GStreamer, needing no libymplay and exporting nothing but GStreamer's plugin entry points.
# Skipped (77) without gst-inspect-1.0.
set -euo pipefail
usage="usage: gst_installed.sh CMAKE BUILD_DIR PLUGIN_DIR"
cmake=${1:?$usage}
build=${2:?$usage}
dir=${3:?$usage}
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v gst-inspect-1.0 >/dev/null || { echo "SKIP: gst-inspect-1.0 is not installed"; exit 77; }
if [[ -n "${BW_GST_PRELOAD:-}" ]]; then  # the sanitizers' run-time libraries, as in gst_plugin.sh
  export LD_PRELOAD=$BW_GST_PRELOAD ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" --component gstreamer1.0-ym >/dev/null || fail "cmake --install failed"
plugin=$work/prefix/$dir/libgstymdec.so
[[ -f "$plugin" ]] || fail "no $dir/libgstymdec.so under the prefix: $(cd "$work/prefix" && find . -type f)"
if ldd "$plugin" | grep -q libymplay; then fail "the plugin needs libymplay: $(ldd "$plugin")"; fi
exported=$(nm -D --defined-only "$plugin" | awk '$2 == "T" || $2 == "D" || $2 == "B" {print $3}')
[[ $(sort <<<"$exported" | tr '\n' ' ') == "gst_plugin_ymdec_get_desc gst_plugin_ymdec_register " ]] ||
  fail "the plugin exports more than its entry points: $exported"
GST_PLUGIN_PATH=$work/prefix/$dir GST_REGISTRY=$work/registry.bin gst-inspect-1.0 ymdec >"$work/inspect.txt" 2>&1 ||
  fail "gst-inspect-1.0 does not find the installed ymdec: $(cat "$work/inspect.txt")"
grep -q "Filename *$plugin" "$work/inspect.txt" || fail "gst-inspect-1.0 ymdec: $(cat "$work/inspect.txt")"
echo "ok"
