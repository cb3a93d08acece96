#!/usr/bin/env bash
# Builds the program (without the tests) into build/ and runs it on the
# sample terrain: once from the command line, once through its dialogue.
# Installs the packages the build needs first when they are missing (Debian;
# needs root for that). Run from anywhere; the shell stays where it was.
set -euo pipefail
cd "$(dirname "$0")/.."

need_packages=()
command -v cmake >/dev/null || need_packages+=(cmake)
command -v g++ >/dev/null || need_packages+=(g++)
command -v make >/dev/null || need_packages+=(make)
[ -f /usr/include/CLI/CLI.hpp ] || need_packages+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need_packages+=(nlohmann-json3-dev)
source scripts/install_packages.sh
need_packages+=($(missing_gdal_packages) $(missing_python_packages))
install_packages "${need_packages[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANTIS_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

echo "== Command line: build/orvantis_gauge samples/images/site1/dem.asc samples/images/site1/zone.asc"
build/orvantis_gauge samples/images/site1/dem.asc samples/images/site1/zone.asc
echo
echo "== Dialogue: (cd samples && ../build/orvantis_gauge < dialogue_ascii.txt)"
(cd samples && ../build/orvantis_gauge < dialogue_ascii.txt)
echo
