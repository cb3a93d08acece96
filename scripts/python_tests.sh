#!/usr/bin/env bash
# Runs the Python module's tests (tests/python) with pytest on the module
# built in BUILD (default build/), with Debian's interpreter, which the
# packages serve, and the QGIS plugin's (tests/qgis) in a headless QGIS
# against the programs of BUILD. No test collected (pytest's exit code 5) is
# no failure.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
if [ ! -d "$build/python/orvantis_gauge" ]; then
    echo "The Python module was not built in $build (configure with -DORVANTIS_WITH_PYTHON=ON)." >&2
    exit 1
fi
ORVANTIS_BUILD=$build PYTHONPATH=$build/python${PYTHONPATH:+:$PYTHONPATH} QT_QPA_PLATFORM=offscreen \
    /usr/bin/python3 -m pytest -p no:cacheprovider -q tests/python tests/qgis
status=$?
[ "$status" -eq 5 ] && status=0
exit "$status"
