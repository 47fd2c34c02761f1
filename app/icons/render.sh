#!/usr/bin/env bash
# Renders vellumox.svg to the hicolor PNG sizes; the PNGs are committed, so
# building never needs ImageMagick.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for size in 128 64 48 32 16; do
  mkdir -p "$here/hicolor/${size}x${size}/apps"
  convert -background none -density 384 "$here/vellumox.svg" -resize "${size}x${size}" \
    -strip "PNG32:$here/hicolor/${size}x${size}/apps/vellumox.png"
done
