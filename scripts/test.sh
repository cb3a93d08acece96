#!/usr/bin/env bash
# Builds the program and runs every test. Installs the build's and the tests'
# packages first when they are missing (Debian; needs root for that).
set -euo pipefail
cd "$(dirname "$0")/.."

need_packages=()
command -v cmake >/dev/null || need_packages+=(cmake)
command -v g++ >/dev/null || need_packages+=(g++)
command -v clang++ >/dev/null || need_packages+=(clang)
[ -f /usr/include/gtest/gtest.h ] || need_packages+=(libgtest-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need_packages+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need_packages+=(nlohmann-json3-dev)
command -v dpkg-shlibdeps >/dev/null || need_packages+=(dpkg-dev) # the Debian package's dependencies
source scripts/install_packages.sh
need_packages+=($(missing_gdal_packages tools) $(missing_python_packages tests) $(missing_qgis_packages))
install_packages "${need_packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

# Every step runs to its end, its output shown and kept; the counts of what
# it checked go into the totals of the closing line, "N passed, M failed",
# and a step that fails without a count of its own (a build that breaks)
# counts as one failure. The exit code is 0 only when nothing failed.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
total_passed=0
total_failed=0
step_number=0

# Counters: each reads a step's log and prints "passed failed".
count_ctest() {
    # "95% tests passed, 3 tests failed out of 60", once per ctest run.
    sed -nE 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$1" |
        awk '{ failed += $1; passed += $2 - $1 } END { print passed + 0, failed + 0 }'
}
count_wine() {
    sed -nE 's/^([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$1" | tail -n 1 | awk '{ print $1 + 0, $2 + 0 } END { if (NR == 0) print 0, 0 }'
}
count_fuzz() {
    local run failed
    run=$(grep -cE '^== fuzz_[a-z_]+:' "$1" || true)
    failed=$(sed -nE 's/^Fuzz targets that failed: ([^(]*) \(.*/\1/p' "$1" | wc -w)
    echo "$((run - failed)) $failed"
}
count_pytest() {
    # pytest's closing line: "== 3 failed, 40 passed, 1 skipped in 9.1s ==";
    # errors of collection or set-up count as failures.
    tail -n 1 "$1" | awk '{
        for (i = 2; i <= NF; ++i) {
            word = $i; sub(/,$/, "", word)
            if (word == "passed") passed += $(i - 1)
            if (word == "failed" || word == "error" || word == "errors") failed += $(i - 1)
        }
    } END { print passed + 0, failed + 0 }'
}
count_valgrind() {
    echo "$(grep -c '^valgrind clean:' "$1" || true) $(grep -c '^valgrind FAILED:' "$1" || true)"
}

# $1 title, $2 counter, then the command.
step() {
    local title=$1 counter=$2
    shift 2
    local started=$SECONDS
    local log="$logs/step$((step_number += 1)).log"
    echo "== $title"
    local status
    set +e
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    local counts passed failed
    counts=$("$counter" "$log")
    read -r passed failed <<< "$counts"
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    echo "== done in $((SECONDS - started)) s: $passed passed, $failed failed"
}

release_tests() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_TESTS=ON >/dev/null &&
        cmake --build build -j "$jobs" &&
        ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
}

step "Release build and tests" count_ctest release_tests
# The same tree with clang, every warning an error: it builds clean with both.
clang_build() {
    CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_TESTS=ON \
        -DCMAKE_CXX_FLAGS=-Werror >/dev/null &&
        cmake --build build-clang -j "$jobs" &&
        echo "clang build clean"
}
count_build() {
    if grep -q '^clang build clean$' "$1"; then echo 1 0; else echo 0 1; fi
}
step "clang build, warnings as errors" count_build clang_build
step "Python module, Dask and QGIS plugin tests (pytest)" count_pytest bash scripts/python_tests.sh build
step "Windows build, run under Wine against the Linux build" count_wine \
    bash tests/windows/run_wine_tests.sh --linux-program build/orvantis_gauge
# Bad input: the sanitized suite, the bounded fuzz runs and memcheck;
# FUZZ_SECONDS sets the fuzzing time per target.
step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests" count_ctest bash scripts/sanitize.sh
step "Fuzz targets, ${FUZZ_SECONDS:-60} s each" count_fuzz bash scripts/fuzz.sh
step "Valgrind memcheck on every input format" count_valgrind bash scripts/valgrind.sh build/orvantis_gauge

echo "$total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
