#!/usr/bin/env bash
# Makes the two tiny videos that keep a phone's screen on while the phone page sends files
# over plain HTTP (where the page has no wake lock), and prints them as data addresses to
# put into pages/phone/uploads.js. Needs ffmpeg (Debian's, with libx264 and libvpx).
set -euo pipefail
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
common=(-loglevel error -f lavfi -i color=c=white:s=16x16:r=1 -t 2 -an -map_metadata -1 -fflags +bitexact)
# H.264 for Safari on iPhones (without x264's settings text), VP8 for the rest.
ffmpeg "${common[@]}" -c:v libx264 -profile:v baseline -level 3.0 -pix_fmt yuv420p -x264-params keyint=2 \
  -bsf:v filter_units=remove_types=6 -movflags +faststart "$out/awake.mp4"
ffmpeg "${common[@]}" -c:v libvpx -b:v 10k -pix_fmt yuv420p "$out/awake.webm"
echo "data:video/mp4;base64,$(base64 -w0 "$out/awake.mp4")"
echo "data:video/webm;base64,$(base64 -w0 "$out/awake.webm")"
