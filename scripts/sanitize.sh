#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (CMake option ORVANTIS_SANITIZE) and runs the
# whole suite. Every sanitizer report is fatal: the process that hits it
# aborts, and its test fails.
#
#   bash scripts/sanitize.sh            # build-sanitize/, the default compiler
#   CXX=clang++ bash scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=${SANITIZE_BUILD_DIR:-build-sanitize}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTIS_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The end-to-end tests run the program as a child process: these settings
# reach it through the environment. abort_on_error makes a report end the
# process by a signal, which no test can take for the program's own exit 1.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize_leaks.supp:print_suppressions=0"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
