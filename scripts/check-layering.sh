#!/usr/bin/env bash
# The layering rule where includes can show it: ymtool reaches the chip only through the player or
# the library front (no chip header in tools/ymtool/; docplot, which plots the chip's level curves for
# the docs, may read them), the GStreamer plugin only through the front (its typefinder may use the
# readers' inflater, formats/Inflate.h, on the head of a compressed song), the front's public headers
# include nothing of ours but each other, and only platform/ includes SDL.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
report() { echo "layering: $*" >&2; status=1; }

while IFS= read -r line; do report "tools/ymtool/ includes a chip header: $line"; done < <(grep -rn '#include "chip/' tools/ymtool/ || true)
while IFS= read -r line; do
  report "the GStreamer plugin reaches past the library front: $line"
done < <(grep -rnE '#include "(chip|unpack|player|platform|intro|tools|formats)/' gst/ | grep -v '#include "formats/Inflate.h"' || true)
while IFS= read -r line; do
  report "a public header of the front includes an internal one: $line"
done < <(grep -rn '#include "' ymplay/include/ | grep -v '#include "ymplay/' || true)
while IFS= read -r line; do
  report "SDL outside platform/: $line"
done < <(grep -rln --include='*.cpp' --include='*.h' --include='*.hpp' '#include <SDL' chip unpack player ymplay intro tools base || true)
[[ $status -eq 0 ]] && echo "layering: ok"
exit $status
