#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang's libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each in turn for a bounded time,
# from its seed corpus fuzz/corpus/<target>/ and the inputs that once crashed
# it, fuzz/regressions/<target>/. Fails when any target finds an input that
# crashes, leaks, hangs or runs out of memory; that input is then printed and
# kept under <build>/artifacts/: add it to fuzz/regressions/<target>/, where
# tests/fuzz_regression_test.cpp replays it.
#
#   bash scripts/fuzz.sh                       # every target, 60 s each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh dialogue
# Settings: FUZZ_SECONDS (per target), FUZZ_SEED, FUZZ_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
seed=${FUZZ_SEED:-1}
build=${FUZZ_BUILD_DIR:-build-fuzz}
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=(ascii_grid bmp descriptor dialogue)
fi

# libFuzzer's runtime comes with Debian's libclang-rt-14-dev.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
    source scripts/install_packages.sh
    install_packages clang libclang-rt-14-dev
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIS_FUZZ=ON \
      -DORVANTIS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

artifacts="$PWD/$build/artifacts"
mkdir -p "$artifacts"
failed=()
for target in "${targets[@]}"; do
    # The fuzzer adds what it finds to its first corpus folder: a copy, so
    # that the repository keeps its small seeds.
    corpus="$probe/corpus_$target"
    mkdir -p "$corpus"
    cp fuzz/corpus/"$target"/* "$corpus"/
    [ -d fuzz/regressions/"$target" ] && cp fuzz/regressions/"$target"/* "$corpus"/ 2>/dev/null || true
    options=(-max_total_time="$seconds" -seed="$seed" -rss_limit_mb=2048 -timeout=10 -max_len=4096
             -print_final_stats=1 -artifact_prefix="$artifacts/$target-")
    [ -f fuzz/"$target".dict ] && options+=(-dict="$PWD/fuzz/$target.dict")
    echo "== fuzz_$target: ${seconds} s, seed $seed"
    log="$artifacts/$target.log"
    if "$build/fuzz/fuzz_$target" "${options[@]}" "$corpus" >"$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    else
        failed+=("$target")
        grep -E -A40 'ERROR|runtime error|SUMMARY' "$log" | head -80 || tail -40 "$log"
        grep -E 'Test unit written to|Base64' "$log" || true
        echo "fuzz_$target found a failing input: add it to fuzz/regressions/$target/ and mend the program." >&2
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz targets that failed: ${failed[*]} (logs and inputs in $artifacts)" >&2
    exit 1
fi
echo "Fuzz targets clean: ${targets[*]}"
