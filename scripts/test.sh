#!/usr/bin/env bash
# Builds the program and runs every test. Installs the build's and the tests'
# packages first when they are missing (Debian; needs root for that).
set -euo pipefail
cd "$(dirname "$0")/.."

need_packages=()
command -v cmake >/dev/null || need_packages+=(cmake)
command -v g++ >/dev/null || need_packages+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need_packages+=(libgtest-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need_packages+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need_packages+=(nlohmann-json3-dev)
source scripts/install_packages.sh
need_packages+=($(missing_gdal_packages tools))
install_packages "${need_packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

echo "== Windows build, run under Wine against the Linux build"
bash tests/windows/run_wine_tests.sh --linux-program build/orvantis_gauge

# Bad input: the sanitized suite, the bounded fuzz runs and memcheck. Each
# step prints its own time; FUZZ_SECONDS sets the fuzzing time per target.
step() {
    local started=$SECONDS
    echo "== $1"
    shift
    "$@"
    echo "== done in $((SECONDS - started)) s"
}
step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests" bash scripts/sanitize.sh
step "Fuzz targets, ${FUZZ_SECONDS:-60} s each" bash scripts/fuzz.sh
step "Valgrind memcheck on every input format" bash scripts/valgrind.sh build/orvantis_gauge
