"""Dask on a LocalCluster of worker processes against the command line on
the same GeoTIFFs: the same figures bit for bit for every chunking,
chunks that do not divide the grid and zones across chunk edges included."""

import logging
import subprocess

import dask.array
import numpy
import pytest
import rioxarray
from distributed import Client, LocalCluster

import orvantis_gauge
import orvantis_gauge.dask
from conftest import PROGRAM, SITE, run_program


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as connected:
        yield connected


@pytest.fixture(scope="module")
def geotiffs(zoned_site, tmp_path_factory):
    """The sample DEM and the zones as GeoTIFFs in UTM zone 16 North."""
    _, _, dem_path, zones_path = zoned_site
    folder = tmp_path_factory.mktemp("geotiffs")
    for source, name, data_type in ((dem_path, "dem.tif", "Float64"), (zones_path, "zones.tif", "Int32")):
        subprocess.run(["gdal_translate", "-q", "-ot", data_type, "-a_srs", "EPSG:32616", "-co", "TILED=YES",
                        "-co", "BLOCKXSIZE=64", "-co", "BLOCKYSIZE=64", str(source), str(folder / name)], check=True)
    return folder / "dem.tif", folder / "zones.tif"


@pytest.mark.parametrize("chunks", [(64, 64), (131, 97), (400, 50), (400, 382)])
def test_chunked_geotiffs_give_the_command_lines_figures(client, geotiffs, chunks):
    dem_path, zones_path = geotiffs
    dem = rioxarray.open_rasterio(dem_path, chunks={"y": chunks[0], "x": chunks[1]})
    zones = rioxarray.open_rasterio(zones_path, chunks={"y": chunks[0], "x": chunks[1]})
    results = orvantis_gauge.dask.measure(dem, zones, zones=True)
    assert results == run_program("--zones", dem_path, zones_path)
    assert [zone["zone"] for zone in results] == [1, 2, 3, 4, 7]


def test_dask_arrays_with_their_pixel_size(client, site):
    dem, mask, _ = site
    results = orvantis_gauge.dask.measure(dask.array.from_array(dem, chunks=(90, 150)),
                                          dask.array.from_array(mask.astype(numpy.uint8), chunks=(50, 50)), 75)
    assert results == run_program(SITE / "dem.asc", SITE / "zone.asc")


@pytest.mark.parametrize("arguments, message", [
    (lambda d, m: (d.rechunk((133, 100)), m), r"chunks of \(133, 133, 133, 1\) rows include chunks smaller than"),
    (lambda d, m: (d, m[:-1]), r"shape \(400, 382\) and the mask \(399, 382\)"),
    (lambda d, m: (d.astype(complex), m), "dtype complex128"),
    (lambda d, m: (d, dask.array.where(m == 1, numpy.nan, 0)), "mask array holds NaN at row (209|2[1-9][0-9]|3[0-8][0-9]), column"),
    (lambda d, m: (dask.array.where(m == 1, -9999.0, d), m), "no elevation at 12803 pixels"),
])
def test_refusals(client, site, arguments, message):
    dem, mask, _ = site
    dem, mask = arguments(dask.array.from_array(dem, chunks=100), dask.array.from_array(mask, chunks=100))
    with pytest.raises(orvantis_gauge.Error, match=message):
        orvantis_gauge.dask.measure(dem, mask, 75, zones=True, nodata=-9999)


def test_pixel_size_comes_with_the_data_or_is_asked_for(site, geotiffs, tmp_path):
    dem, mask, _ = site
    with pytest.raises(orvantis_gauge.Error, match="pixel_size is needed"):
        orvantis_gauge.dask.measure(dask.array.from_array(dem), dask.array.from_array(mask))
    geographic = tmp_path / "geographic.tif"
    subprocess.run(["gdal_translate", "-q", "-a_srs", "EPSG:4326", "-a_ullr", "-87", "36.5", "-86", "36",
                    str(geotiffs[0]), str(geographic)], check=True)
    with pytest.raises(orvantis_gauge.Error, match="geographic system"):
        orvantis_gauge.dask.measure(rioxarray.open_rasterio(geographic, chunks=100), mask)


def test_command_line_tiles_of_geotiffs_merge_into_the_whole_run(geotiffs, tmp_path):
    # The merged results name the DEM's coordinate system as the whole run does.
    dem_path, zones_path = geotiffs
    program = str(PROGRAM)
    tiles = []
    for k, window in enumerate(["0,0,150,382", "150,0,250,200", "150,200,250,182"]):
        tile = tmp_path / f"tile{k}.json"
        with open(tile, "w") as out:
            subprocess.run([program, "--zones", "--window", window, "--format", "partial", str(dem_path),
                            str(zones_path)], stdout=out, check=True)
        tiles.append(str(tile))
    whole = subprocess.run([program, "--zones", "--format", "json", str(dem_path), str(zones_path)],
                           capture_output=True, text=True, check=True).stdout
    merged = subprocess.run([program, "merge", "--format", "json", *tiles], capture_output=True, text=True, check=True)
    assert merged.stdout == whole
    assert '"crs": "EPSG:32616"' in whole
