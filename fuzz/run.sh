#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan) in a build folder of their own and runs each for
# FUZZ_SECONDS (60 unless set) on a working corpus that grows from the seeds, at most FUZZ_JOBS
# (4 unless set) at once; FUZZ_TARGETS picks some (names as in the build's fuzz/targets.txt).
# Logs go to BUILD/fuzz/logs, findings to BUILD/fuzz/findings/TARGET; any finding fails the run.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_JOBS:-4}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEX_FUZZ=ON \
      -DKORVEX_SANITIZE=address >/dev/null
dir=$build/fuzz
read -r -a targets <<<"${FUZZ_TARGETS:-$(cat "$dir/targets.txt" | tr ';' ' ')}"
# Only the targets to run and their seeds are built.
cmake --build "$build" -j"$jobs" --target fuzz_seeds "${targets[@]/#/fuzz_}"
mkdir -p "$dir/logs"

run_one() {
    local t=$1
    mkdir -p "$dir/corpus/$t" "$dir/findings/$t" "$dir/seeds/$t"
    # -timeout: one input that runs this long is a finding; the font target reads whole fonts.
    "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=400000 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" \
        "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/logs/$t.log" 2>&1
}

status=0
running=0
for t in "${targets[@]}"; do
    [ -x "$dir/fuzz_$t" ] || { echo "fuzz: no target $t" >&2; exit 2; }
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$t" &
    running=$((running + 1))
done
wait || true

printf '%-12s %12s %8s %8s %8s  %s\n' target executions exec/s coverage features findings
for t in "${targets[@]}"; do
    log=$dir/logs/$t.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
    found=$(find "$dir/findings/$t" -type f | wc -l)
    printf '%-12s %12s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$found"
    if [ "$found" -ne 0 ] || ! grep -q '^Done [0-9]* runs' "$log"; then
        status=1
        echo "fuzz: $t found something; see $log and $dir/findings/$t" >&2
    fi
done
exit $status
