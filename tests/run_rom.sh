#!/usr/bin/env bash
# Runs one test cartridge through kivo-headless and passes its exit status on.
#   run_rom.sh HEADLESS TESTROMS IMAGE SYSTEM FRAMES TEXT
# IMAGE is relative to TESTROMS. Returns 77 (skipped) when the folder or the image
# is absent. The battery file goes to a temporary folder, removed afterwards.
set -u
headless="$1" roms="$2" image="$3" system="$4" frames="$5" text="$6"
if [ ! -d "$roms" ]; then
  echo "SKIPPED: test ROM folder $roms not found"
  exit 77
fi
if [ ! -f "$roms/$image" ]; then
  echo "SKIPPED: test ROM $roms/$image not found"
  exit 77
fi
save_dir="$(mktemp -d)"
trap 'rm -rf "$save_dir"' EXIT
"$headless" --system "$system" --frames "$frames" --until-serial "$text" --save-dir "$save_dir" \
  "$roms/$image"
