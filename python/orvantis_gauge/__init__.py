"""Surfaces of the masked areas of a DEM, measured by the orvantis_gauge engine.

Every function returns the figures of the command line's JSON output: one
dict per zone, in ascending order of zone value, with the keys ``zone``,
``pixels``, ``perimeter_pixels``, ``interior_pixels``, ``classic_m2``,
``pratt_m2``, ``dorvel_m2``, ``surface_3d_m2`` and
``roughness_index_percent`` (None when undefined). The figures are the
command line's to the last bit.

Every refusal (arrays of different shapes, a dtype that holds no numbers, a
mask with NaN, cells without an elevation that the surface needs, a file
that cannot be read...) raises :class:`Error`, a ValueError, whose message
names what is wrong.
"""

import json

import numpy

from ._engine import Error
from . import _engine

__all__ = ["Error", "measure", "surface_grid", "measure_file", "to_dataframe"]


def _as_array(values):
    # numpy arrays (and their views) are read where they lie; anything else
    # becomes one.
    return values if isinstance(values, numpy.ndarray) else numpy.asarray(values)


# JSON writes a whole surface without a decimal point: it is a float all the same.
_SURFACES = ("classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent")


def _zones(figures_json):
    zones = json.loads(figures_json)["zones"]
    for zone in zones:
        for key in _SURFACES:
            if zone.get(key) is not None:
                zone[key] = float(zone[key])
    return zones


def measure(dem, mask, pixel_size, zones=False, nodata=None, threads=0):
    """Measures the area of ``mask`` on ``dem``; returns a list of dicts.

    dem: a two-dimensional array of elevations in metres (float64, float32
    or integers). mask: an array of the same shape (integers, booleans or
    floats). pixel_size: the side of a pixel in metres. zones: False, the
    area is the pixels of value 1; True, every whole value other than 0 is a
    zone of its own. nodata: the DEM's value for cells without an elevation
    (NaN and infinities are always such cells). threads: 0 for one per
    processor. The GIL is released while the engine runs.
    """
    return _zones(_engine.measure(_as_array(dem), _as_array(mask), float(pixel_size), bool(zones),
                                  None if nodata is None else float(nodata), int(threads)))


def surface_grid(dem, mask, pixel_size, zones=False, nodata=None, threads=0):
    """The three-dimensional surface of every pixel in m2, as a float64 array
    of the DEM's shape, NaN outside every zone (the arguments of measure)."""
    surfaces, _ = _engine.surface_grid(_as_array(dem), _as_array(mask), float(pixel_size), bool(zones),
                                       None if nodata is None else float(nodata), int(threads))
    return surfaces


def _option_words(options):
    words = []
    for name, value in options.items():
        option = "--" + name.replace("_", "-")
        if name in ("format", "quiet"):
            raise Error(f"{name}= is not an option here: the figures come back as dicts")
        if value is True:
            words.append(option)
        elif value is False or value is None:
            continue
        elif isinstance(value, (list, tuple)):
            words += [option] + [str(v) for v in value]
        else:
            words += [option, str(value)]
    return words


def measure_file(dem_path, mask_path, **options):
    """Runs the command line on two files in this process; returns a list of dicts.

    Each keyword is a command-line option, its dashes written as
    underscores: ``zones=True`` for ``--zones``, ``pixel_size=75`` for
    ``--pixel-size 75``, ``report="r.txt"``, ``surface_grid="s.tif"``,
    ``band=2``... Options that are False or None are left out. The outputs
    it names are written as the command line writes them.
    """
    words = _option_words(options) + ["--quiet", "--format", "json", "--", str(dem_path), str(mask_path)]
    return _zones(_engine.measure_file(words))


def to_dataframe(results):
    """The results of measure (or measure_file) as a pandas DataFrame, one row per zone."""
    try:
        import pandas
    except ImportError as missing:
        raise Error("to_dataframe needs pandas (Debian: apt-get install python3-pandas)") from missing
    return pandas.DataFrame.from_records(results)
