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

__all__ = ["Error", "measure", "surface_grid", "measure_file", "partial", "merge", "to_dataframe"]

HALO = 2
"""Rows and columns read around a window for the rules of its pixels."""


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


def _block_of(window, shape):
    # The rectangle that holds the window and its halo, within the grid.
    row, column, lines, columns = window
    first_row, first_column = max(0, row - HALO), max(0, column - HALO)
    return (first_row, first_column, min(shape[0], row + lines + HALO), min(shape[1], column + columns + HALO))


def _check_window(window, shape):
    try:
        row, column, lines, columns = (int(v) for v in window)
    except (TypeError, ValueError):
        raise Error(f"window must be (row, column, lines, columns), found {window!r}") from None
    if row < 0 or column < 0 or lines < 1 or columns < 1 or row + lines > shape[0] or column + columns > shape[1]:
        raise Error(f"the window {(row, column, lines, columns)} (row, column, lines, columns) is not inside the "
                    f"grid of {shape[0]} x {shape[1]} pixels")
    return row, column, lines, columns


def _partial_of_block(dem, mask, pixel_size, zones, nodata, threads, grid_shape, origin, window,
                      geotransform=None, names=("DEM array", "mask array")):
    # The partial of `window` (in the grid) from blocks that start at
    # `origin` and hold it with its halo.
    if geotransform is not None:
        g = [float(v) for v in geotransform]
        corner = (min(g[0], g[0] + grid_shape[1] * g[1]), min(g[3], g[3] + grid_shape[0] * g[5]))
    else:
        g, corner = None, (0.0, 0.0)
    return _engine.partial(_as_array(dem), _as_array(mask), float(pixel_size), bool(zones),
                           None if nodata is None else float(nodata), int(threads), tuple(grid_shape), tuple(origin),
                           tuple(window), g, corner, names[0], names[1])


def partial(dem, mask, pixel_size, window=None, zones=False, nodata=None, threads=0):
    """The partial results of one window of the grid, as the JSON text that
    ``--window ROW COLUMN LINES COLUMNS --format partial`` writes.

    window: (row, column, lines, columns), 0-based, None for the whole
    grid. The pixels around it that the rules need are read from the arrays
    (views, no copy). Partials of windows that cover the grid merge with
    merge() into the figures of measure(), bit for bit.
    """
    dem, mask = _as_array(dem), _as_array(mask)
    if dem.shape != mask.shape:
        raise Error(f"the DEM array has shape {dem.shape} and the mask array {mask.shape}: they must be of the same "
                    "shape")
    if dem.ndim != 2:
        raise Error(f"the DEM array has {dem.ndim} dimensions: give a two-dimensional array (rows, columns)")
    window = _check_window((0, 0) + dem.shape if window is None else window, dem.shape)
    first_row, first_column, end_row, end_column = _block_of(window, dem.shape)
    block = (slice(first_row, end_row), slice(first_column, end_column))
    return _partial_of_block(dem[block], mask[block], pixel_size, zones, nodata, threads, dem.shape,
                             (first_row, first_column), window)


def _combine(partials):
    # Partials added into one partial (of all their windows).
    return _engine.merge(list(partials), True)


def merge(partials):
    """Partial results (JSON texts from partial(), or read from the files of
    ``--format partial``) added up into the figures, a list of dicts.

    Refused, naming them: partials of different grids, windows that
    overlap, pixels of the grid that no window holds.
    """
    return _zones(_engine.merge(list(partials), False))


def to_dataframe(results):
    """The results of measure (or measure_file) as a pandas DataFrame, one row per zone."""
    try:
        import pandas
    except ImportError as missing:
        raise Error("to_dataframe needs pandas (Debian: apt-get install python3-pandas)") from missing
    return pandas.DataFrame.from_records(results)
