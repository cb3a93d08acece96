#!/usr/bin/env python3
"""Rebuild the sample terrain of samples/images/site1 from its source DEM.

The source is the sample DEM "jacksboro_fault_dem.npz" of the Debian package
python-matplotlib-data (installed as
/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz).
It is a geographic grid (3 arc-second spacing, whole metres).  This script

  1. reads the grid straight from the .npz (a zip of .npy arrays),
  2. resamples it by bilinear interpolation onto a square 75 m grid in
     UTM zone 16 North (WGS 84), rounding each elevation to 0.1 m,
  3. delineates the drainage basin of one stream of the Cumberland Plateau
     (depression filling, D8 flow directions, upstream area of an outlet)
     and uses it as the mask,
  4. writes the DEM and the mask in every input format of the program,
  5. reads every file back and checks it.

Usage:
  python3 make_samples.py [--source FILE.npz]          rebuild and check
  python3 make_samples.py [--source FILE.npz] --check  compare the files on
                                                       disk with a rebuild

Python 3 standard library only.
"""

import argparse
import array
import ast
import hashlib
import heapq
import math
import os
import struct
import sys
import zipfile

DEFAULT_SOURCE = "/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"
SOURCE_SHA256 = "d493f50a33e82a4420494c54d1fca1539d177bdc27ab190bc5fe6e92f62fb637"

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(HERE, "images", "site1")

# Target grid: UTM zone 16 North, WGS 84, square cells.
CELL = 75                    # metres; the source spacing is about 74.5 m E-W
NCOLS = 382                  # not a multiple of 4: BMP rows carry 2 padding bytes
NROWS = 400
XLL = 732000.0               # easting of the lower-left corner
YLL = 4038000.0              # northing of the lower-left corner
NODATA = -9999

# Outlet of the drainage basin used as mask: (row, column) in the target grid.
OUTLET = (299, 92)

# WGS 84 and UTM constants.
WGS_A = 6378137.0
WGS_F = 1.0 / 298.257223563
WGS_E2 = WGS_F * (2.0 - WGS_F)
WGS_EP2 = WGS_E2 / (1.0 - WGS_E2)
UTM_K0 = 0.9996
UTM_LON0 = -87.0             # central meridian of zone 16
UTM_FALSE_E = 500000.0


# ---------------------------------------------------------------- source ----

def read_npy(data):
    """Decode one .npy member: returns (shape, typecode, payload bytes)."""
    if data[:6] != b"\x93NUMPY":
        raise ValueError("not a .npy member")
    major = data[6]
    if major == 1:
        hlen = struct.unpack("<H", data[8:10])[0]
        start = 10
    else:
        hlen = struct.unpack("<I", data[8:12])[0]
        start = 12
    header = ast.literal_eval(data[start:start + hlen].decode("latin1"))
    if header["fortran_order"]:
        raise ValueError("Fortran-ordered arrays are not handled")
    return tuple(header["shape"]), header["descr"], data[start + hlen:]


def load_source(path):
    """Return the source grid and its georeference.

    The .npz holds 'elevation' (int16, rows from north to south), the cell
    spacing 'dx', 'dy' in degrees and the edges of the grid: 'xmin'/'xmax'
    (west/east edge) and 'ymin'/'ymax', where 'ymin' is the latitude of the
    first (northern) row's outer edge and 'ymax' that of the last row's.
    """
    with open(path, "rb") as f:
        blob = f.read()
    digest = hashlib.sha256(blob).hexdigest()
    if digest != SOURCE_SHA256:
        print("warning: %s has SHA-256 %s, expected %s; the files will differ"
              % (path, digest, SOURCE_SHA256), file=sys.stderr)
    with zipfile.ZipFile(path) as z:
        shape, descr, payload = read_npy(z.read("elevation.npy"))
        if descr != "<i2" or len(shape) != 2:
            raise ValueError("unexpected elevation array %r %r" % (descr, shape))
        elev = array.array("h")
        elev.frombytes(payload[:shape[0] * shape[1] * 2])
        if sys.byteorder == "big":
            elev.byteswap()
        geo = {}
        for key in ("dx", "dy", "xmin", "xmax", "ymin", "ymax"):
            _, kdescr, kpayload = read_npy(z.read(key + ".npy"))
            if kdescr != "<f8":
                raise ValueError("unexpected %s array %r" % (key, kdescr))
            geo[key] = struct.unpack("<d", kpayload[:8])[0]
    rows, cols = shape
    # Sanity of the georeference: the edges enclose exactly rows x cols cells.
    if abs((geo["xmax"] - geo["xmin"]) / geo["dx"] - cols) > 1e-6:
        raise ValueError("x extent does not match the column count")
    if abs((geo["ymin"] - geo["ymax"]) / geo["dy"] - rows) > 1e-6:
        raise ValueError("y extent does not match the row count")
    return rows, cols, elev, geo


# ------------------------------------------------------------ projection ----

def utm_forward(lat, lon):
    """Latitude, longitude (degrees) to UTM zone 16N easting, northing (m)."""
    e2, ep2 = WGS_E2, WGS_EP2
    phi = math.radians(lat)
    lam = math.radians(lon - UTM_LON0)
    n = WGS_A / math.sqrt(1.0 - e2 * math.sin(phi) ** 2)
    t = math.tan(phi) ** 2
    c = ep2 * math.cos(phi) ** 2
    a = lam * math.cos(phi)
    m = WGS_A * ((1 - e2 / 4 - 3 * e2 ** 2 / 64 - 5 * e2 ** 3 / 256) * phi
                 - (3 * e2 / 8 + 3 * e2 ** 2 / 32 + 45 * e2 ** 3 / 1024) * math.sin(2 * phi)
                 + (15 * e2 ** 2 / 256 + 45 * e2 ** 3 / 1024) * math.sin(4 * phi)
                 - (35 * e2 ** 3 / 3072) * math.sin(6 * phi))
    x = UTM_K0 * n * (a + (1 - t + c) * a ** 3 / 6
                      + (5 - 18 * t + t * t + 72 * c - 58 * ep2) * a ** 5 / 120)
    y = UTM_K0 * (m + n * math.tan(phi) * (
        a * a / 2 + (5 - t + 9 * c + 4 * c * c) * a ** 4 / 24
        + (61 - 58 * t + t * t + 600 * c - 330 * ep2) * a ** 6 / 720))
    return x + UTM_FALSE_E, y


def utm_inverse(easting, northing):
    """UTM zone 16N easting, northing (m) to latitude, longitude (degrees)."""
    e2, ep2 = WGS_E2, WGS_EP2
    x = easting - UTM_FALSE_E
    mu = (northing / UTM_K0) / (WGS_A * (1 - e2 / 4 - 3 * e2 ** 2 / 64 - 5 * e2 ** 3 / 256))
    e1 = (1 - math.sqrt(1 - e2)) / (1 + math.sqrt(1 - e2))
    phi1 = (mu + (3 * e1 / 2 - 27 * e1 ** 3 / 32) * math.sin(2 * mu)
            + (21 * e1 ** 2 / 16 - 55 * e1 ** 4 / 32) * math.sin(4 * mu)
            + (151 * e1 ** 3 / 96) * math.sin(6 * mu)
            + (1097 * e1 ** 4 / 512) * math.sin(8 * mu))
    s1, c1_, t1_ = math.sin(phi1), math.cos(phi1), math.tan(phi1)
    c1 = ep2 * c1_ ** 2
    t1 = t1_ ** 2
    n1 = WGS_A / math.sqrt(1 - e2 * s1 ** 2)
    r1 = WGS_A * (1 - e2) / (1 - e2 * s1 ** 2) ** 1.5
    d = x / (n1 * UTM_K0)
    phi = phi1 - (n1 * t1_ / r1) * (
        d * d / 2
        - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d ** 4 / 24
        + (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d ** 6 / 720)
    lam = (d - (1 + 2 * t1 + c1) * d ** 3 / 6
           + (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d ** 5 / 120) / c1_
    return math.degrees(phi), UTM_LON0 + math.degrees(lam)


# ------------------------------------------------------------ resampling ----

def resample(rows, cols, elev, geo):
    """Bilinear resampling onto the target grid; elevations in decimetres.

    Returns a list of NROWS * NCOLS integers, row 0 being the northern row.
    """
    dx, dy = geo["dx"], geo["dy"]
    west, north = geo["xmin"], geo["ymin"]
    out = [0] * (NROWS * NCOLS)
    for i in range(NROWS):
        northing = YLL + (NROWS - i - 0.5) * CELL
        for j in range(NCOLS):
            easting = XLL + (j + 0.5) * CELL
            lat, lon = utm_inverse(easting, northing)
            # Fractional source index of the point, cell centres at .5.
            fc = (lon - west) / dx - 0.5
            fr = (north - lat) / dy - 0.5
            c0 = int(math.floor(fc))
            r0 = int(math.floor(fr))
            if not (0 <= c0 < cols - 1 and 0 <= r0 < rows - 1):
                raise ValueError("target cell %d,%d falls outside the source" % (i, j))
            u = fc - c0
            v = fr - r0
            k = r0 * cols + c0
            z = ((1 - v) * ((1 - u) * elev[k] + u * elev[k + 1])
                 + v * ((1 - u) * elev[k + cols] + u * elev[k + cols + 1]))
            out[i * NCOLS + j] = int(math.floor(z * 10.0 + 0.5))
    return out


# ------------------------------------------------------------- watershed ----

NEIGHBOURS = [(-1, -1), (-1, 0), (-1, 1), (0, 1), (1, 1), (1, 0), (1, -1), (0, -1)]


def flow_directions(dem):
    """Downstream neighbour of every cell (index), -1 for grid-edge cells.

    Depressions are filled by a priority flood from the grid edge; a cell
    with a strictly lower filled neighbour drains to the steepest one (D8),
    a cell on a flat or in a filled pit drains to the neighbour from which
    the flood reached it.  Both rules lower (filled elevation, flood order),
    so every path ends at the grid edge.
    """
    n = NROWS * NCOLS
    filled = [None] * n
    parent = [-1] * n
    heap = []
    seq = 0
    for i in range(NROWS):
        for j in range(NCOLS):
            if i in (0, NROWS - 1) or j in (0, NCOLS - 1):
                k = i * NCOLS + j
                filled[k] = dem[k]
                heap.append((dem[k], seq, k))
                seq += 1
    heapq.heapify(heap)
    while heap:
        h, _, k = heapq.heappop(heap)
        i, j = divmod(k, NCOLS)
        for di, dj in NEIGHBOURS:
            ni, nj = i + di, j + dj
            if 0 <= ni < NROWS and 0 <= nj < NCOLS:
                nk = ni * NCOLS + nj
                if filled[nk] is None:
                    filled[nk] = max(dem[nk], h)
                    parent[nk] = k
                    heapq.heappush(heap, (filled[nk], seq, nk))
                    seq += 1
    down = [-1] * n
    diag = math.sqrt(2.0)
    for i in range(1, NROWS - 1):
        for j in range(1, NCOLS - 1):
            k = i * NCOLS + j
            best, best_slope = -1, 0.0
            for di, dj in NEIGHBOURS:
                nk = (i + di) * NCOLS + (j + dj)
                drop = filled[k] - filled[nk]
                if drop > 0:
                    slope = drop / diag if di and dj else float(drop)
                    if slope > best_slope:
                        best, best_slope = nk, slope
            down[k] = best if best >= 0 else parent[k]
    return down


def basin(dem, outlet):
    """Mask (list of 0/1) of the cells that drain through `outlet`."""
    down = flow_directions(dem)
    upstream = [[] for _ in range(len(dem))]
    for k, d in enumerate(down):
        if d >= 0:
            upstream[d].append(k)
    mask = [0] * len(dem)
    start = outlet[0] * NCOLS + outlet[1]
    stack = [start]
    mask[start] = 1
    while stack:
        k = stack.pop()
        for u in upstream[k]:
            if not mask[u]:
                mask[u] = 1
                stack.append(u)
    return mask


# -------------------------------------------------------------- encoders ----

def asc_header():
    return ("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %d\n"
            "NODATA_value %d\n" % (NCOLS, NROWS, XLL, YLL, CELL, NODATA))


def encode_dem_asc(dem):
    lines = [asc_header()]
    for i in range(NROWS):
        row = dem[i * NCOLS:(i + 1) * NCOLS]
        lines.append(" ".join("%d.%d0" % divmod(v, 10) for v in row) + "\n")
    return "".join(lines).encode("ascii")


def encode_mask_asc(mask):
    lines = [asc_header()]
    for i in range(NROWS):
        lines.append(" ".join(str(v) for v in mask[i * NCOLS:(i + 1) * NCOLS]) + "\n")
    return "".join(lines).encode("ascii")


def encode_raw16(dem):
    return struct.pack("<%dH" % len(dem), *dem)


def encode_raw8(mask):
    return bytes(mask)


def encode_descriptor(type_code, lo, hi):
    return ("%d\n%d\n%d\n%d\n%d\n%d\n" % (NROWS, NCOLS, type_code, lo, hi, CELL)).encode("ascii")


def encode_bmp(mask):
    """8-bit BMP with the grey palette, rows bottom-up, padded to 4 bytes."""
    row_len = (NCOLS + 3) // 4 * 4
    image_size = row_len * NROWS
    off_bits = 14 + 40 + 256 * 4
    header = struct.pack("<2sIHHI", b"BM", off_bits + image_size, 0, 0, off_bits)
    info = struct.pack("<IiiHHIIiiII", 40, NCOLS, NROWS, 1, 8, 0, image_size,
                       10000, 10000, 0, 0)
    palette = b"".join(bytes((g, g, g, 0)) for g in range(256))
    pad = bytes(row_len - NCOLS)
    rows = [bytes(mask[i * NCOLS:(i + 1) * NCOLS]) + pad for i in range(NROWS - 1, -1, -1)]
    return header + info + palette + b"".join(rows)


def build(source):
    rows, cols, elev, geo = load_source(source)
    dem = resample(rows, cols, elev, geo)
    mask = basin(dem, OUTLET)
    files = {
        "dem.asc": encode_dem_asc(dem),
        "dem_m2.raw": encode_raw16(dem),
        "dem_m2.txt": encode_descriptor(1, min(dem), max(dem)),
        "zone.asc": encode_mask_asc(mask),
        "zone.raw": encode_raw8(mask),
        "zone.txt": encode_descriptor(1, 0, 255),
        "zone.bmp": encode_bmp(mask),
    }
    return dem, mask, files


# ------------------------------------------------------------ self-check ----

class CheckError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckError(what)


def read_asc(path):
    with open(path, "r", encoding="ascii") as f:
        items = f.read().split()
    keys = [items[k].lower() for k in range(0, 12, 2)]
    expect(keys == ["ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"],
           "%s: header keywords %r" % (path, keys))
    ncols, nrows = int(items[1]), int(items[3])
    head = (ncols, nrows, float(items[5]), float(items[7]), float(items[9]), float(items[11]))
    values = items[12:]
    expect(len(values) == ncols * nrows, "%s: %d values for %d x %d" % (path, len(values), nrows, ncols))
    return head, values


def read_descriptor(path):
    with open(path, "r", encoding="ascii") as f:
        text = f.read()
    expect(text.endswith("\n") and len(text.splitlines()) == 6, "%s: six lines" % path)
    return [int(v) for v in text.split()]


def check_files(folder, dem, mask):
    """Read every file of `folder` back and compare it with dem and mask."""
    n = NROWS * NCOLS
    head_ok = (NCOLS, NROWS, XLL, YLL, float(CELL), float(NODATA))

    head, values = read_asc(os.path.join(folder, "dem.asc"))
    expect(head == head_ok, "dem.asc header %r" % (head,))
    for k, v in enumerate(values):
        expect(int(round(float(v) * 10)) == dem[k], "dem.asc value %d: %s" % (k, v))

    raw = open(os.path.join(folder, "dem_m2.raw"), "rb").read()
    expect(len(raw) == 2 * n, "dem_m2.raw size %d" % len(raw))
    samples = struct.unpack("<%dH" % n, raw)
    expect(list(samples) == dem, "dem_m2.raw content")
    d = read_descriptor(os.path.join(folder, "dem_m2.txt"))
    expect(d == [NROWS, NCOLS, 1, min(samples), max(samples), CELL], "dem_m2.txt %r" % d)

    head, values = read_asc(os.path.join(folder, "zone.asc"))
    expect(head == head_ok, "zone.asc header %r" % (head,))
    expect([int(v) for v in values] == mask, "zone.asc content")

    raw = open(os.path.join(folder, "zone.raw"), "rb").read()
    expect(len(raw) == n and list(raw) == mask, "zone.raw content")
    d = read_descriptor(os.path.join(folder, "zone.txt"))
    expect(d == [NROWS, NCOLS, 1, 0, 255, CELL], "zone.txt %r" % d)

    bmp = open(os.path.join(folder, "zone.bmp"), "rb").read()
    (bf_type, bf_size, _, _, off_bits, bi_size, width, height, planes, bits,
     compression, size_image, _, _, _, _) = struct.unpack("<2sIHHIIiiHHIIiiII", bmp[:54])
    row_len = (width + 3) // 4 * 4
    expect(bf_type == b"BM" and off_bits == 1078 and bi_size == 40 and planes == 1
           and bits == 8 and compression == 0, "zone.bmp header")
    expect((width, height) == (NCOLS, NROWS), "zone.bmp size %dx%d" % (width, height))
    expect(size_image == row_len * height and bf_size == len(bmp) == 1078 + size_image,
           "zone.bmp sizes")
    for g in range(256):
        expect(bmp[54 + 4 * g:57 + 4 * g] == bytes((g, g, g)), "zone.bmp palette entry %d" % g)
    for r in range(height):
        line = bmp[1078 + r * row_len:1078 + (r + 1) * row_len]
        i = height - 1 - r
        expect(list(line[:width]) == mask[i * NCOLS:(i + 1) * NCOLS], "zone.bmp row %d" % i)
        expect(line[width:] == bytes(row_len - width), "zone.bmp padding of row %d" % i)


def check_mask_shape(dem, mask):
    """The basin is one 8-connected piece, clear of the grid edge, of a sane size."""
    inside = [k for k, v in enumerate(mask) if v]
    expect(0.05 * len(mask) < len(inside) < 0.35 * len(mask), "basin of %d cells" % len(inside))
    for k in inside:
        i, j = divmod(k, NCOLS)
        expect(3 <= i < NROWS - 3 and 3 <= j < NCOLS - 3, "basin reaches the edge at %d,%d" % (i, j))
    seen = {inside[0]}
    stack = [inside[0]]
    while stack:
        i, j = divmod(stack.pop(), NCOLS)
        for di, dj in NEIGHBOURS:
            nk = (i + di) * NCOLS + (j + dj)
            if mask[nk] and nk not in seen:
                seen.add(nk)
                stack.append(nk)
    expect(len(seen) == len(inside), "basin is not one piece")
    outlet = OUTLET[0] * NCOLS + OUTLET[1]
    expect(dem[outlet] == min(dem[k] for k in inside), "outlet is not the basin's lowest cell")


def check_projection():
    """The two UTM conversions agree to a millimetre over the area."""
    for lat, lon in ((36.45, -84.41), (36.73, -84.08), (36.59, -84.25)):
        e, nn = utm_forward(lat, lon)
        lat2, lon2 = utm_inverse(e, nn)
        e2, n2 = utm_forward(lat2, lon2)
        expect(abs(e2 - e) < 1e-3 and abs(n2 - nn) < 1e-3, "UTM round trip at %r" % ((lat, lon),))


def summary(dem, mask):
    inside = [k for k, v in enumerate(mask) if v]
    zs = [dem[k] for k in inside]
    print("DEM  %d rows x %d columns, cell %d m, %.1f .. %.1f m"
          % (NROWS, NCOLS, CELL, min(dem) / 10, max(dem) / 10))
    print("mask %d cells (%.2f km2), %.1f .. %.1f m, outlet row %d column %d"
          % (len(inside), len(inside) * CELL * CELL * 1e-6, min(zs) / 10, max(zs) / 10,
             OUTLET[0], OUTLET[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", default=DEFAULT_SOURCE,
                        help="path of jacksboro_fault_dem.npz (default: %(default)s)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; compare the files on disk with a rebuild")
    args = parser.parse_args()
    if not os.path.exists(args.source):
        sys.exit("%s not found: apt-get install python-matplotlib-data, or pass --source"
                 % args.source)

    check_projection()
    dem, mask, files = build(args.source)
    check_mask_shape(dem, mask)
    if args.check:
        differ = []
        for name, data in files.items():
            path = os.path.join(SITE, name)
            if not os.path.exists(path) or open(path, "rb").read() != data:
                differ.append(name)
        if differ:
            sys.exit("differ from a rebuild: " + ", ".join(differ))
    else:
        os.makedirs(SITE, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(SITE, name), "wb") as f:
                f.write(data)
    try:
        check_files(SITE, dem, mask)
    except CheckError as err:
        sys.exit("check failed: %s" % err)
    summary(dem, mask)
    for name in files:
        print("%-11s %8d bytes" % (name, os.path.getsize(os.path.join(SITE, name))))
    print("all files checked")


if __name__ == "__main__":
    main()
