#!/usr/bin/env bash
# Output identity of a kivo-headless build against a recorded run: every test ROM (*.gb, *.gbc under a
# folder, recursively) in systems 1, 4 and 5, with its serial bytes, exit status, last picture (PNG), sound
# (WAV) and a save state taken mid-run.
#   tools/identity_check.sh record KIVO_HEADLESS OUT_DIR [ROM_DIR] [FRAMES]
#   tools/identity_check.sh compare KIVO_HEADLESS REFERENCE_DIR [ROM_DIR] [FRAMES]
# compare records into a fresh folder beside REFERENCE_DIR and prints each output that differs, then
# "differing outputs: N"; its exit status is 0 only when N is 0.
set -u
mode=$1; host=$(realpath "$2"); out=$3
roms=$(realpath "${4:-$(dirname "$0")/../../shared/testroms}"); frames=${5:-2000}
[ "$mode" = compare ] && { ref=$(realpath "$out"); out=$ref.new; }
rm -rf "$out"; mkdir -p "$out"
record_one() {  # rom system
    local rom=$1 sys=$2 key
    key=$(echo "${rom#"$roms"/}" | tr '/ ,()' '_____').s$sys
    local dir=$out/$key; mkdir -p "$dir/state" "$dir/save"
    "$host" --system "$sys" --frames "$frames" --png "$dir/pic.png" --wav "$dir/sound.wav" \
        --save-dir "$dir/save" --state-dir "$dir/state" --save-state-at $((frames / 2)) "$rom" \
        >"$dir/serial" 2>"$dir/stderr"
    echo $? >"$dir/status"
    sed -i "s#$dir#DIR#g" "$dir/stderr"
}
export -f record_one; export host out roms frames
find "$roms" -type f \( -iname '*.gb' -o -iname '*.gbc' \) -print0 | sort -z |
    while IFS= read -r -d '' rom; do for s in 1 4 5; do printf '%s\0%s\0' "$rom" "$s"; done; done |
    xargs -0 -n 2 -P "${JOBS:-3}" bash -c 'record_one "$0" "$1"'
if [ "$mode" = compare ]; then
    n=0
    while IFS= read -r f; do
        if ! cmp -s "$ref/$f" "$out/$f"; then echo "differs: $f"; n=$((n + 1)); fi
    done < <(cd "$ref" && find . -type f | sort)
    extra=$(cd "$out" && find . -type f | sort | (cd "$ref" && while read -r f; do [ -e "$f" ] || echo "$f"; done))
    [ -n "$extra" ] && { echo "only in the new run: $extra"; n=$((n + $(echo "$extra" | wc -l))); }
    echo "outputs compared: $(cd "$ref" && find . -type f | wc -l)"
    echo "differing outputs: $n"
    [ "$n" -eq 0 ]
fi
