#!/usr/bin/env bash
# Runs one test cartridge through kivo-headless and passes its exit status on.
#   run_rom.sh HEADLESS TESTROMS IMAGE SYSTEM FRAMES TEXT [SAME_PICTURE PICTURE]
# IMAGE and PICTURE are relative to TESTROMS. TEXT is read with printf's %b escapes (\x03
# for a byte that is no text); empty, no text is awaited. With PICTURE, the last frame must
# also equal that picture up to a recolouring, as SAME_PICTURE compares them. Returns 77
# (skipped) when the folder, the image or the picture is absent. The battery file and the
# frame go to a temporary folder, removed afterwards.
set -u
headless="$1" roms="$2" image="$3" system="$4" frames="$5"
text="$(printf '%b' "$6")"
same_picture="${7:-}" picture="${8:-}"
if [ ! -d "$roms" ]; then
  echo "SKIPPED: test ROM folder $roms not found"
  exit 77
fi
for file in "$image" ${picture:+"$picture"}; do
  if [ ! -f "$roms/$file" ]; then
    echo "SKIPPED: test ROM file $roms/$file not found"
    exit 77
  fi
done
work_dir="$(mktemp -d)"
trap 'rm -rf "$work_dir"' EXIT
if [ -z "$picture" ]; then
  "$headless" --system "$system" --frames "$frames" --until-serial "$text" --save-dir "$work_dir" \
    "$roms/$image"
  exit
fi
"$headless" --system "$system" --frames "$frames" --until-serial "$text" --save-dir "$work_dir" \
  --png "$work_dir/frame.png" "$roms/$image" || exit
"$same_picture" "$work_dir/frame.png" "$roms/$picture"
