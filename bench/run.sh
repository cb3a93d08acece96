#!/usr/bin/env bash
# Builds the program and the benchmarks (Release, in build-bench), makes the
# benchmark data once (build-bench/bench-data) and runs both benchmarks: the
# whole program end to end (the dialogue, then the command line on the same
# files), against GDAL when gdal_translate is installed and against `cat` of
# the same inputs (the floor of reading them), then the phases one by one
# with Google Benchmark, their allocation timed apart from their work.
#
# Usage: bash bench/run.sh [--large] [--huge] [--runs N] [--no-gdal] [--baseline PROGRAM] [--command-line-only] [--floor-only] [--partition-only]
#                          [-- Google Benchmark options]
#   --large     adds the 8000 x 8000 grids (ORVANTIS_BENCH_LARGE=1 does the same),
#               the dialogue at 16000 x 16000 and on one processor, and checks
#               the speed targets
#   --baseline  runs another build of the program alternately with every case
#   --huge      adds the command line on a 40000 x 40000 raw DEM (3.2 GB, made once)
#   --runs N    runs of each end-to-end case (default 5)
#   --command-line-only  the command line's cases alone (with GDAL: the
#               GeoTIFF DEMs beside the ASCII grid), without the dialogue's
#   --floor-only  with --large: thread counts, zone counts and polygons alone
#   --partition-only  the zones at 8000 x 8000 measured apart and as a partition, alone
#   --no-gdal   leaves GDAL out even when it is installed
# Installs the build's packages first when they are missing (Debian; needs root).
set -euo pipefail
cd "$(dirname "$0")/.."

end_to_end_options=()
phase_options=()
while [ $# -gt 0 ]; do
    case "$1" in
        --large) end_to_end_options+=(--large); phase_options+=(--large) ;;
        --huge) end_to_end_options+=(--huge) ;;
        --runs) end_to_end_options+=(--runs "$2"); shift ;;
        --no-gdal) end_to_end_options+=(--no-gdal) ;;
        --command-line-only) end_to_end_options+=(--command-line-only) ;;
        --floor-only) end_to_end_options+=(--floor-only) ;;
        --partition-only) end_to_end_options+=(--partition-only) ;;
        --baseline) end_to_end_options+=(--baseline "$2"); shift ;;
        --) shift; phase_options+=("$@"); break ;;
        *) echo "Unknown option $1 (see the head of $0)" >&2; exit 2 ;;
    esac
    shift
done

need_packages=()
command -v cmake >/dev/null || need_packages+=(cmake)
command -v g++ >/dev/null || need_packages+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need_packages+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need_packages+=(libbenchmark-dev)
source scripts/install_packages.sh
need_packages+=($(missing_gdal_packages tools))
install_packages "${need_packages[@]}"
command -v gdal_translate >/dev/null || echo "(gdal_translate not found: install gdal-bin to compare with GDAL)"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target orvantis_gauge orvantis_bench_end_to_end orvantis_bench_phases

echo "== End to end"
# A missed target or budget fails the run, after the phases have been timed too.
end_to_end_status=0
build-bench/bench/orvantis_bench_end_to_end ${end_to_end_options[@]+"${end_to_end_options[@]}"} || end_to_end_status=$?
case " ${end_to_end_options[*]-} " in *" --partition-only "*) exit "$end_to_end_status" ;; esac
echo
echo "== Phases"
build-bench/bench/orvantis_bench_phases ${phase_options[@]+"${phase_options[@]}"}
exit "$end_to_end_status"
