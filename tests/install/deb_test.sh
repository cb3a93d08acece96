#!/usr/bin/env bash
# The Debian package, built from BUILD with CPack, unpacked with dpkg -x into
# a temporary folder: its dependencies are GDAL's runtime library and no -dev
# package, and its programs run there on the sample terrain (ASCII grids,
# and a GeoTIFF handed to orvantis_gauge_gis beside the program) with the
# build's figures. Usage: deb_test.sh BUILD SOURCE
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
site=$source_dir/samples/images/site1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" > "$scratch/cpack.log" ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
debs=("$scratch"/package/orvantis-gauge_*.deb)
[ -f "${debs[0]}" ] || { echo "no orvantis-gauge_*.deb in $scratch/package" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -qE '(^|, )libgdal[0-9]+( |,|$)' <<< "$depends" || fail "the package does not depend on GDAL's library"
if grep -qE -- '-dev( |,|$)' <<< "$depends"; then fail "the package depends on a -dev package"; fi

dpkg -x "$deb" "$scratch/root"
bin=$scratch/root/usr/bin
for file in usr/bin/orvantis_gauge usr/bin/orvantis_gauge_gis usr/share/man/man1/orvantis_gauge.1 \
            usr/share/bash-completion/completions/orvantis_gauge \
            usr/share/orvantis_gauge/qgis/orvantis_gauge_processing/metadata.txt; do
    [ -f "$scratch/root/$file" ] || fail "$file is not in the package"
done

gdal_translate -q -oo DATATYPE=Float64 -a_srs EPSG:32616 "$site/dem.asc" "$scratch/dem.tif"
# The same figures, from the unpacked programs and from the build's.
same_results() {
    local program=$1
    shift
    local expected actual
    expected=$("$build/orvantis_gauge" --format json "$@") || { fail "the build's run on $*"; return; }
    if ! actual=$("$program" --format json "$@"); then
        fail "$program $* failed"
    elif [ "$actual" != "$expected" ]; then
        fail "$program $* gives other results than the build's"
    else
        echo "ok: $(basename "$program") $*"
    fi
}
same_results "$bin/orvantis_gauge" "$site/dem.asc" "$site/zone.asc"
same_results "$bin/orvantis_gauge" --zones "$scratch/dem.tif" "$site/zone.asc"
same_results "$bin/orvantis_gauge_gis" "$scratch/dem.tif" "$site/zone.asc"

# The Python module, when the package has it.
module=$(find "$scratch/root" -type d -name orvantis_gauge -path '*-packages/*' | head -n 1)
if [ -n "$module" ]; then
    if PYTHONPATH=$(dirname "$module") /usr/bin/python3 -c '
import sys, orvantis_gauge
(zone,) = orvantis_gauge.measure_file(sys.argv[1], sys.argv[2])
assert orvantis_gauge.__file__.startswith(sys.argv[3]), orvantis_gauge.__file__
print("ok: Python module", zone["surface_3d_m2"])' "$site/dem.asc" "$site/zone.asc" "$scratch/root"; then :; else
        fail "the package's Python module"
    fi
fi
[ "$failures" -eq 0 ]
