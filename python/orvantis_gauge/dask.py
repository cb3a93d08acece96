"""Measuring DEMs larger than one machine with Dask.

:func:`measure` takes dask arrays or xarray DataArrays (rioxarray's, opened
with chunks, e.g. from a tiled GeoTIFF or a VRT mosaic), measures every
chunk with the two rows and columns of halo around it that the rules need,
each chunk a task, and adds the chunks' partial results (exact sums) in a
tree of merges. The figures are those of the command line on the same
data, bit for bit, for every chunking and every scheduler; no task holds
more than its chunk and halo.
"""

import math

import dask
import dask.array

from . import Error, HALO, _combine, _partial_of_block, merge

__all__ = ["measure"]


def _band_of(data, role):
    # An xarray DataArray of one band (rioxarray gives (band, y, x)).
    if "band" in data.dims:
        if data.sizes["band"] != 1:
            raise Error(f"the {role} has {data.sizes['band']} bands: select one (data.sel(band=N))")
        data = data.isel(band=0)
    return data


def _georeferencing(dem):
    # Pixel size, geotransform and no-data value of a rioxarray DataArray,
    # None where it has none.
    rio = getattr(dem, "rio", None)
    if rio is None:
        return None, None, None
    try:
        transform = rio.transform(recalc=False)
    except Exception:
        return None, None, rio.nodata
    crs = rio.crs
    if crs is not None and crs.is_geographic:
        raise Error(f"the DEM is in a geographic system ({crs}), its pixels in degrees: reproject it to a system in "
                    "metres first (gdalwarp -t_srs EPSG:...)")
    if transform.b != 0 or transform.d != 0:
        raise Error("the DEM's grid is rotated or sheared: warp it to a north-up grid first (gdalwarp)")
    if abs(transform.a) != abs(transform.e):
        raise Error(f"the DEM's pixels are not square ({abs(transform.a)} x {abs(transform.e)}): resample it first")
    geotransform = (transform.c, transform.a, transform.b, transform.f, transform.d, transform.e)
    return abs(transform.a), geotransform, rio.nodata


def _as_dask(data, role):
    try:
        import xarray
    except ImportError:
        xarray = None
    if xarray is not None and isinstance(data, xarray.DataArray):
        data = _band_of(data, role).data
    if not isinstance(data, dask.array.Array):
        data = dask.array.asarray(data)
    if data.ndim != 2:
        raise Error(f"the {role} has {data.ndim} dimensions: give a two-dimensional array (rows, columns)")
    if data.dtype.kind not in "fiub" or (data.dtype.kind == "f" and data.dtype.itemsize not in (4, 8)):
        raise Error(f"the {role} has dtype {data.dtype}, which holds no numbers the engine reads: give float64, "
                    "float32, integers or booleans")
    return data


def _check_chunks(chunks, axis):
    # Each chunk reads two rows (columns) of its neighbours: a chunk must
    # hold that many, unless it is the only one.
    if len(chunks) > 1 and min(chunks) < HALO:
        raise Error(f"the chunks of {tuple(chunks)} {axis} include chunks smaller than the halo of {HALO} {axis}: "
                    f"rechunk (data.rechunk(...)) so that every chunk has at least {HALO} {axis}")


def _offsets(chunks):
    offsets = [0]
    for size in chunks:
        offsets.append(offsets[-1] + size)
    return offsets


def _tree(partials, split_every):
    # Merges in groups of split_every until one partial is left.
    while len(partials) > 1:
        partials = [dask.delayed(_combine)(partials[k:k + split_every]) for k in range(0, len(partials), split_every)]
    return partials[0]


def measure(dem, mask, pixel_size=None, zones=False, nodata=None, threads=1, split_every=8, compute=True):
    """The figures of :func:`orvantis_gauge.measure`, chunk by chunk on Dask.

    dem, mask: dask arrays, xarray DataArrays or numpy arrays of one shape;
    the mask is rechunked to the DEM's chunks. pixel_size: metres, from the
    DEM's geotransform when it is a rioxarray DataArray and None is given;
    its no-data value likewise gives nodata. threads: the engine's threads
    in each task (1: Dask's workers give the parallelism). split_every: the
    partials merged in each task of the tree. With compute=False, returns
    the dask.delayed of the list of dicts.
    """
    data_pixel, geotransform, data_nodata = _georeferencing(_band_of(dem, "DEM") if hasattr(dem, "dims") else dem)
    if pixel_size is None:
        if data_pixel is None:
            raise Error("pixel_size is needed: the DEM carries no geotransform (give pixel_size in metres)")
        pixel_size = data_pixel
    if nodata is None:
        nodata = data_nodata
    dem = _as_dask(dem, "DEM")
    mask = _as_dask(mask, "mask")
    if dem.shape != mask.shape:
        raise Error(f"the DEM has shape {dem.shape} and the mask {mask.shape}: they must be of the same shape")
    if not (isinstance(pixel_size, (int, float)) and math.isfinite(pixel_size) and pixel_size > 0):
        raise Error(f"pixel_size must be a positive number of metres, found {pixel_size!r}")
    _check_chunks(dem.chunks[0], "rows")
    _check_chunks(dem.chunks[1], "columns")
    mask = mask.rechunk(dem.chunks)

    # Each block of the overlapped arrays is a chunk with its halo where
    # the grid goes on.
    depth = {0: HALO if len(dem.chunks[0]) > 1 else 0, 1: HALO if len(dem.chunks[1]) > 1 else 0}
    dem_blocks = dask.array.overlap.overlap(dem, depth=depth, boundary="none").to_delayed()
    mask_blocks = dask.array.overlap.overlap(mask, depth=depth, boundary="none").to_delayed()
    row_offsets, column_offsets = _offsets(dem.chunks[0]), _offsets(dem.chunks[1])
    partials = []
    for i, rows in enumerate(dem.chunks[0]):
        for j, columns in enumerate(dem.chunks[1]):
            row, column = row_offsets[i], column_offsets[j]
            origin = (max(0, row - depth[0]), max(0, column - depth[1]))
            task = dask.delayed(_partial_of_block, pure=True)
            partials.append(task(dem_blocks[i, j], mask_blocks[i, j], pixel_size, zones, nodata, threads, dem.shape,
                                 origin, (row, column, rows, columns), geotransform))
    results = dask.delayed(merge)([_tree(partials, split_every)])
    return results.compute() if compute else results
