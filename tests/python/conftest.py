"""What the Python tests share: the program built beside the module, the
sample terrain, and runs of the command line to compare with."""

import json
import os
import pathlib
import subprocess

import numpy
import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("ORVANTIS_BUILD", SOURCE / "build"))
PROGRAM = BUILD / "orvantis_gauge"
SITE = SOURCE / "samples" / "images" / "site1"


def read_ascii_grid(path):
    """The values of an ASCII grid, float64, and its six header lines."""
    with open(path) as grid:
        header = [next(grid) for _ in range(6)]
    return numpy.loadtxt(path, skiprows=6), header


def write_ascii_grid(path, values, header):
    with open(path, "w") as grid:
        grid.writelines(header)
        for row in values:
            grid.write(" ".join(repr(float(v)) if not float(v).is_integer() else str(int(v)) for v in row) + "\n")


def run_program(*arguments):
    """The zones of the command line's JSON output."""
    done = subprocess.run([str(PROGRAM), "--quiet", "--format", "json", *map(str, arguments)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)["zones"]


@pytest.fixture(scope="session")
def site():
    """The sample DEM and its basin mask as arrays, with the DEM's header."""
    dem, header = read_ascii_grid(SITE / "dem.asc")
    mask, _ = read_ascii_grid(SITE / "zone.asc")
    return dem, mask, header


@pytest.fixture(scope="session")
def zoned_site(site, tmp_path_factory):
    """Zones 1 to 4 that split the basin in quarters and 7 outside it, as an
    array and as an ASCII grid file, with the DEM's file."""
    dem, mask, header = site
    rows, columns = numpy.indices(mask.shape)
    zones = numpy.where(mask == 1, 1 + (rows >= 296) * 2 + (columns >= 170), 0)
    zones[150:260, 30:120] = 7
    path = tmp_path_factory.mktemp("zones") / "zones.asc"
    write_ascii_grid(path, zones, header)
    return dem, zones, SITE / "dem.asc", path
