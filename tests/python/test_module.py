"""The Python module against the command line: the same figures to the last
bit from arrays of every dtype and layout, from files, and its refusals."""

import math
import threading
import time

import numpy
import pytest

import orvantis_gauge
from conftest import SITE, run_program, write_ascii_grid


@pytest.mark.parametrize("layout", [
    "float64", "float32 mask", "bool mask", "uint8 mask", "Fortran order", "strided views", "lists",
])
def test_arrays_give_the_command_line_figures(site, layout):
    dem, mask, _ = site
    if layout == "float32 mask":
        mask = mask.astype(numpy.float32)
    elif layout == "bool mask":
        mask = mask == 1
    elif layout == "uint8 mask":
        mask = mask.astype(numpy.uint8)
    elif layout == "Fortran order":
        dem, mask = numpy.asfortranarray(dem), numpy.asfortranarray(mask)
    elif layout == "strided views":
        # Every other column of a wider array, and rows read bottom up twice.
        wide = numpy.zeros((dem.shape[0], 2 * dem.shape[1]))
        wide[:, ::2] = dem
        dem = wide[::-1, ::2][::-1]
    elif layout == "lists":
        dem, mask = dem.tolist(), mask.tolist()
    assert orvantis_gauge.measure(dem, mask, 75) == run_program(SITE / "dem.asc", SITE / "zone.asc")


@pytest.mark.parametrize("dtypes", [(numpy.float32,), (numpy.int16, numpy.int32, numpy.uint16, numpy.int64)],
                         ids=["float32", "integers"])
def test_dems_of_other_dtypes_are_their_elevations(site, tmp_path, dtypes):
    # The command line reads the same elevations, written as doubles.
    dem, mask, header = site
    values = dem.astype(dtypes[0]) if dtypes[0] == numpy.float32 else numpy.round(dem).astype(numpy.int16)
    write_ascii_grid(tmp_path / "dem.asc", values.astype(numpy.float64), header)
    expected = run_program(tmp_path / "dem.asc", SITE / "zone.asc")
    for dtype in dtypes:
        assert orvantis_gauge.measure(values.astype(dtype), mask, 75) == expected, dtype


def test_zones_and_figures_as_numbers(zoned_site):
    dem, zones, dem_path, zones_path = zoned_site
    results = orvantis_gauge.measure(dem, zones.astype(numpy.int32), 75, zones=True)
    assert results == run_program("--zones", dem_path, zones_path)
    assert [zone["zone"] for zone in results] == [1, 2, 3, 4, 7]
    assert all(isinstance(zone[key], float) for zone in results
               for key in ("classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2"))


def test_measure_file_takes_the_command_line_options(zoned_site, tmp_path):
    _, _, dem_path, zones_path = zoned_site
    report = tmp_path / "report.txt"
    results = orvantis_gauge.measure_file(dem_path, zones_path, zones=True, threads=2, report=report)
    assert results == run_program("--zones", dem_path, zones_path)
    assert "Zone 7" in report.read_text()


def test_surface_grid_is_the_command_lines(zoned_site, tmp_path):
    dem, zones, dem_path, zones_path = zoned_site
    surfaces = orvantis_gauge.surface_grid(dem, zones, 75, zones=True)
    run_program("--zones", "--surface-grid", tmp_path / "surface.asc", dem_path, zones_path)
    written = numpy.loadtxt(tmp_path / "surface.asc", skiprows=6)
    assert numpy.array_equal(numpy.isnan(surfaces), zones == 0)
    assert numpy.array_equal(surfaces[zones != 0], written[zones != 0])


def test_dataframe_has_the_json_columns(zoned_site):
    dem, zones, _, _ = zoned_site
    frame = orvantis_gauge.to_dataframe(orvantis_gauge.measure(dem, zones, 75, zones=True))
    assert list(frame.columns) == ["zone", "pixels", "perimeter_pixels", "interior_pixels", "border_pixels", "classic_m2",
                                   "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent"]
    assert list(frame["zone"]) == [1, 2, 3, 4, 7]


def test_the_engine_runs_without_the_lock(site):
    # While one thread measures, Python code keeps running in another: it
    # is never held up for anything like the time the engine takes.
    dem, mask, _ = site
    big_dem, big_mask = numpy.tile(dem, (8, 8)), numpy.tile(mask, (8, 8))
    started = time.perf_counter()
    orvantis_gauge.measure(big_dem, big_mask, 75, threads=1)
    engine_time = time.perf_counter() - started
    worker = threading.Thread(target=orvantis_gauge.measure, args=(big_dem, big_mask, 75), kwargs={"threads": 1})
    longest_wait = 0.0
    last = time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest_wait, last = max(longest_wait, now - last), now
    worker.join()
    assert longest_wait < engine_time / 3, (longest_wait, engine_time)


@pytest.mark.parametrize("call, message", [
    (lambda d, m: orvantis_gauge.measure(d, m[:-1], 75), r"shape \(400, 382\) and the mask array \(399, 382\)"),
    (lambda d, m: orvantis_gauge.measure(d.astype(complex), m, 75), "dtype complex128"),
    (lambda d, m: orvantis_gauge.measure(d.astype(object), m, 75), "dtype object"),
    (lambda d, m: orvantis_gauge.measure(d[None], m, 75), "3 dimensions"),
    (lambda d, m: orvantis_gauge.measure(d, numpy.where(m == 1, numpy.nan, 0), 75, zones=True),
     "mask array holds NaN at row 209, column 166"),
    (lambda d, m: orvantis_gauge.measure(d, numpy.where(m == 1, 2**53 + 1, 0).astype(numpy.int64), 75, zones=True),
     r"mask array holds 9007199254740993 at row 209, column 166 .*beyond 2\^53"),
    (lambda d, m: orvantis_gauge.measure(d, m, 0), "pixel_size must be a positive number"),
    (lambda d, m: orvantis_gauge.measure(d, m, math.inf), "pixel_size must be a positive number"),
    (lambda d, m: orvantis_gauge.measure(numpy.where(m == 1, -9999.0, d), m, 75, nodata=-9999),
     "^the DEM array has no elevation at any of the 12803 pixels of the area of the mask array "),
    (lambda d, m: orvantis_gauge.measure(d, numpy.zeros_like(m), 75), "no pixel of value 1"),
    (lambda d, m: orvantis_gauge.measure_file(SITE / "missing.asc", SITE / "zone.asc"), "missing.asc cannot be opened"),
    (lambda d, m: orvantis_gauge.measure_file(SITE / "dem.asc", SITE / "zone.asc", no_such_option=1),
     "no-such-option"),
    (lambda d, m: orvantis_gauge.measure_file(SITE / "dem.asc", SITE / "zone.asc", format="csv"), "format="),
])
def test_refusals_name_what_is_wrong(site, call, message):
    dem, mask, _ = site
    with pytest.raises(orvantis_gauge.Error, match=message):
        call(dem, mask)
