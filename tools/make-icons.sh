#!/usr/bin/env bash
# Renders the application icon dist/icons/scalable/de.morvana.Login.svg to the PNGs in
# dist/icons/<N>x<N>/de.morvana.Login.png, the hicolor sizes the package installs.
#
# Developer tool only: the PNGs are committed and the build and package use them as they are.
# Needs rsvg-convert (librsvg2-bin). Run from anywhere: tools/make-icons.sh
#
# From 32 px up the SVG is rendered as it is. At 16, 22 and 24 px its soft strokes would blur,
# so those sizes are drawn on the pixel grid instead: the same rounded square and colours, and
# an "M" placed pixel by pixel (the 16 px one is the tray icon's of tools/make-images.py).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

SVG=dist/icons/scalable/de.morvana.Login.svg
NAME=de.morvana.Login
LARGE=(32 48 64 128 256)

command -v rsvg-convert >/dev/null ||
    { echo "make-icons: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }

# The "M" of the small sizes, one string per row; X is a white pixel.
M16=(
    "XX......XX"
    "XXX....XXX"
    "XXXX..XXXX"
    "XX.XXXX.XX"
    "XX..XX..XX"
    "XX......XX"
    "XX......XX"
    "XX......XX"
    "XX......XX"
    "XX......XX"
)
M22=(
    "XXX......XXX"
    "XXXX....XXXX"
    "XXXXX..XXXXX"
    "XXX.XXXX.XXX"
    "XXX..XX..XXX"
    "XXX......XXX"
    "XXX......XXX"
    "XXX......XXX"
    "XXX......XXX"
    "XXX......XXX"
    "XXX......XXX"
    "XXX......XXX"
)

# small_svg <size> <square's inset> <corner radius> <M's left> <M's top> <rows...>
small_svg() {
    local size=$1 inset=$2 radius=$3 left=$4 top=$5
    shift 5
    local side=$((size - 2 * inset)) y=$top row x
    cat <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="$size" height="$size" viewBox="0 0 $size $size">
  <defs>
    <linearGradient id="face" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#1F4FB0"/>
      <stop offset="1" stop-color="#12A89E"/>
    </linearGradient>
  </defs>
  <rect x="$inset" y="$inset" width="$side" height="$side" rx="$radius" fill="url(#face)"/>
  <g fill="#FFFFFF" shape-rendering="crispEdges">
SVG
    for row in "$@"; do
        for ((x = 0; x < ${#row}; x++)); do
            [ "${row:x:1}" = X ] && echo "    <rect x=\"$((left + x))\" y=\"$y\" width=\"1\" height=\"1\"/>"
        done
        y=$((y + 1))
    done
    echo "  </g>"
    echo "</svg>"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
small_svg 16 0 3 3 3 "${M16[@]}" >"$tmp/16.svg"
small_svg 22 1 4 5 5 "${M22[@]}" >"$tmp/22.svg"
small_svg 24 1 4 6 6 "${M22[@]}" >"$tmp/24.svg"

render() { # render <size> <svg>
    local out=dist/icons/$1x$1/$NAME.png
    mkdir -p "${out%/*}"
    rsvg-convert -w "$1" -h "$1" "$2" -o "$out"
    echo "$out"
}
for n in 16 22 24; do render "$n" "$tmp/$n.svg"; done
for n in "${LARGE[@]}"; do render "$n" "$SVG"; done
