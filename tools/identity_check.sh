#!/usr/bin/env bash
# Output identity of kivo-headless runs: every test ROM (*.gb, *.gbc under a folder, recursively) in
# systems 1, 4 and 5, and each linked to the next ROM in system 1, with its serial bytes, exit status,
# messages, a hash of the picture of every frame, the last picture (PNG), sound (WAV), a save state
# taken mid-run and the battery files.
#   tools/identity_check.sh record KIVO_HEADLESS OUT_DIR [ROM_DIR] [FRAMES]
#   tools/identity_check.sh compare KIVO_HEADLESS REFERENCE_DIR [ROM_DIR] [FRAMES]
#   tools/identity_check.sh plain KIVO_HEADLESS OUT_DIR [ROM_DIR] [FRAMES]
# compare records into a fresh folder beside REFERENCE_DIR and compares it with the reference; plain
# records the usual run into OUT_DIR/batch and the plain steps (--plain-steps, every unit charged at
# every step) into OUT_DIR/plain and compares the two. Both print each output that differs, then
# "differing outputs: N"; the exit status is 0 only when N is 0.
set -u
mode=$1; host=$(realpath "$2"); out=$3
roms=${4:-$(dirname "$0")/../../shared/testroms}; frames=${5:-2000}
if [ ! -d "$roms" ]; then
    echo "SKIPPED: test ROM folder $roms not found"
    exit 77
fi
roms=$(realpath "$roms")
case $mode in
    record) dirs=("$out") ;;
    compare) ref=$(realpath "$out"); out=$ref.new; dirs=("$out") ;;
    plain) ref=$out/batch; out=$out/plain; dirs=("$ref" "$out") ;;
    *) echo "usage: $0 record|compare|plain KIVO_HEADLESS DIR [ROM_DIR] [FRAMES]" >&2; exit 2 ;;
esac
for d in "${dirs[@]}"; do rm -rf "$d"; mkdir -p "$d"; done
record_one() {  # dir flags rom system [linked rom]
    local top=$1 flags=$2 rom=$3 sys=$4 other=${5:-} key link=()
    key=$(echo "${rom#"$roms"/}" | tr '/ ,()' '_____').s$sys
    if [ -n "$other" ]; then
        key=$key.link_$(echo "${other#"$roms"/}" | tr '/ ,()' '_____')
        link=(--link "$other")
    fi
    local dir=$top/$key; mkdir -p "$dir/state" "$dir/save"
    # shellcheck disable=SC2086
    "$host" $flags --system "$sys" --frames "$frames" --png "$dir/pic.png" --wav "$dir/sound.wav" \
        --frame-hashes "$dir/frames" --save-dir "$dir/save" --state-dir "$dir/state" \
        --save-state-at $((frames / 2)) "${link[@]}" "$rom" >"$dir/serial" 2>"$dir/stderr"
    echo $? >"$dir/status"
    sed -i "s#$dir#DIR#g" "$dir/stderr"
}
export -f record_one; export host roms frames
runs() {  # dir flags: one NUL-separated record_one call a run
    local top=$1 flags=$2 list=() i
    mapfile -d '' list < <(find "$roms" -type f \( -iname '*.gb' -o -iname '*.gbc' \) -print0 | sort -z)
    for ((i = 0; i < ${#list[@]}; i++)); do
        for s in 1 4 5; do printf '%s\0%s\0%s\0%s\0\0' "$top" "$flags" "${list[i]}" "$s"; done
        printf '%s\0%s\0%s\0%s\0%s\0' "$top" "$flags" "${list[i]}" 1 "${list[(i + 1) % ${#list[@]}]}"
    done
}
{
    runs "${dirs[0]}" ""
    [ "$mode" = plain ] && runs "$out" --plain-steps
} | xargs -0 -n 5 -P "${JOBS:-3}" bash -c 'record_one "$0" "$1" "$2" "$3" "$4"'
if [ "$mode" != record ]; then
    n=0
    while IFS= read -r f; do
        if ! cmp -s "$ref/$f" "$out/$f"; then echo "differs: $f"; n=$((n + 1)); fi
    done < <(cd "$ref" && find . -type f | sort)
    extra=$(cd "$out" && find . -type f | sort | (cd "$ref" && while read -r f; do [ -e "$f" ] || echo "$f"; done))
    [ -n "$extra" ] && { echo "only in the new run: $extra"; n=$((n + $(echo "$extra" | wc -l))); }
    echo "runs: $(cd "$ref" && find . -mindepth 1 -maxdepth 1 -type d | wc -l)," \
        "outputs compared: $(cd "$ref" && find . -type f | wc -l)"
    echo "differing outputs: $n"
    [ "$n" -eq 0 ]
fi
