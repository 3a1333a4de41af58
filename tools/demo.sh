#!/usr/bin/env bash
# The bundled example: writes a silver behenate pattern recorded on a rotated
# flat detector, projects it onto the Ewald sphere with tarvex and writes PNG
# previews of both images.
#   tools/demo.sh <build directory> <output directory>
set -euo pipefail
build=${1:-build}
out=${2:-demo}
mkdir -p "$out"
rm -f "$out/agbeh.olm" "$out/agbeh_waxs.olm"

"$build/powder_demo" "$out/agbeh.olm"

cmd=("$build/tarvex" "$out/agbeh.olm" "$out/agbeh_waxs.olm" 1 1 1 -1 1024 1024)
echo "Running: ${cmd[*]}"
"${cmd[@]}" > "$out/tarvex.log"

# Previews: the input on detector axes (mm), the output on reciprocal-space
# axes (nm^-1) with the circles n/d of silver behenate (d = 5.838 nm) marked.
"$build/olm2png" "$out/agbeh.olm" "$out/agbeh.png"
"$build/olm2png" --rings 5.838 "$out/agbeh_waxs.olm" "$out/agbeh_waxs.png"

echo
echo "Input image (flat detector):     $out/agbeh.olm"
echo "Output image (Ewald sphere):     $out/agbeh_waxs.olm"
echo "Previews:                        $out/agbeh.png $out/agbeh_waxs.png"
echo "Run log:                         $out/tarvex.log"
