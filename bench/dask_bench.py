"""The command line against orvantis_gauge.dask.measure on one large DEM.

Makes (once) a SIZE x SIZE raw 16-bit DEM in metres with a raw zone mask
of some hundred irregular zones, then measures it with the command line in
one process (its threads one per processor) and with Dask on a LocalCluster
of 1, 2, 4 and 8 worker processes, the worker threads together one per
processor. Prints wall time, pixel rate and peak memory (the command line's;
each worker process's, its interpreter included) and checks that every run
gives the same figures.

Usage (from the top folder, the module built in build/):
    PYTHONPATH=build/python /usr/bin/python3 bench/dask_bench.py [--size N] [--chunk N] [--data FOLDER]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy

PIXEL_SIZE = 25


class RawArray:
    """A raw file as an array for dask.array.from_array: each slice is read
    by the task that asks for it, from the file, and nothing else is kept."""

    def __init__(self, path, shape, dtype):
        self.path, self.shape, self.dtype, self.ndim = str(path), tuple(shape), numpy.dtype(dtype), 2

    def __getitem__(self, key):
        return numpy.array(numpy.memmap(self.path, dtype=self.dtype, mode="r", shape=self.shape)[key])


def make_data(folder, size):
    """demSIZE_m2.raw (metres) and zonesSIZE.raw with their descriptors."""
    dem_path, zones_path = folder / f"dem{size}_m2.raw", folder / f"zones{size}.raw"
    stamp = folder / f"dask{size}.stamp"
    if stamp.exists():
        return dem_path, zones_path
    folder.mkdir(parents=True, exist_ok=True)
    print(f"making the {size} x {size} DEM and zone mask in {folder}", flush=True)
    band = 1000
    columns = numpy.arange(size, dtype=numpy.float64)
    with open(dem_path, "wb") as dem_file, open(zones_path, "wb") as zones_file:
        for first in range(0, size, band):
            rows = numpy.arange(first, min(size, first + band), dtype=numpy.float64)[:, None]
            x, y = columns[None, :], rows
            z = (900 + 300 * numpy.sin(x / 4100) * numpy.cos(y / 5300) + 60 * numpy.sin((x + 2 * y) / 777)
                 + 12 * numpy.sin(x / 41) * numpy.cos(y / 57))
            dem_file.write(numpy.round(z).astype("<u2").tobytes())
            # Zones of about 3000 pixels a side, with wavy edges, none where the terrain is low.
            wx = x + 400 * numpy.sin(y / 900)
            wy = y + 400 * numpy.cos(x / 1100)
            zone = 1 + ((wx // 3000) * 7 + (wy // 3000) * 13) % 250
            zone = numpy.where(z < 700, 0, zone)
            # Off the image's border, where pixels have no three-dimensional surface.
            zone[:, [0, size - 1]] = 0
            if first == 0:
                zone[0] = 0
            if first + band >= size:
                zone[-1] = 0
            zones_file.write(zone.astype(numpy.uint8).tobytes())
    dem_path.with_suffix(".txt").write_text(f"{size}\n{size}\n1\n0\n65535\n{PIXEL_SIZE}\n")
    zones_path.with_suffix(".txt").write_text(f"{size}\n{size}\n1\n0\n255\n{PIXEL_SIZE}\n")
    stamp.write_text("complete\n")
    return dem_path, zones_path


def command_line(program, dem_path, zones_path):
    """The zones' figures, wall time and peak memory of one run."""
    # The child's own peak comes from GNU time: a child of this process would
    # start its peak from this interpreter's (which made the data).
    with tempfile.NamedTemporaryFile("r") as peak_file:
        started = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-o", peak_file.name, "-f", "%M", str(program), "--zones",
                                  "--quiet", "--format", "json", str(dem_path), str(zones_path)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        wall = time.perf_counter() - started
        if child.returncode != 0:
            sys.exit(f"the command line failed: {err.decode()}")
        peak = int(peak_file.read().split()[-1]) / 1024
    return json.loads(out)["zones"], wall, peak


def reset_peak():
    # A process's peak resident memory starts at its parent's when it is
    # forked: start it again from what the worker holds now.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def worker_peak():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def dask_run(workers, processors, dem_path, zones_path, size, chunk):
    import dask.array
    from distributed import Client, LocalCluster

    import orvantis_gauge.dask

    threads = max(1, processors // workers)
    with LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True, memory_limit=0,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        dem = dask.array.from_array(RawArray(dem_path, (size, size), "<u2"), chunks=chunk)
        zones = dask.array.from_array(RawArray(zones_path, (size, size), "u1"), chunks=chunk)
        client.run(reset_peak)
        started = time.perf_counter()
        results = orvantis_gauge.dask.measure(dem, zones, PIXEL_SIZE, zones=True)
        wall = time.perf_counter() - started
        peaks = sorted(client.run(worker_peak).values())
    return results, wall, threads, peaks


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=40000)
    parser.add_argument("--chunk", type=int, default=4000)
    parser.add_argument("--data", type=pathlib.Path, default=pathlib.Path("build-bench/dask-data"))
    parser.add_argument("--program", type=pathlib.Path, default=pathlib.Path("build/orvantis_gauge"))
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    arguments = parser.parse_args()
    processors = len(os.sched_getaffinity(0))
    dem_path, zones_path = make_data(arguments.data, arguments.size)
    megapixels = arguments.size * arguments.size / 1e6
    print(f"{arguments.size} x {arguments.size} raw 16-bit DEM and raw zone mask, chunks of {arguments.chunk} x "
          f"{arguments.chunk}, {processors} processors; load average before: "
          f"{' '.join(f'{v:.1f}' for v in os.getloadavg())}", flush=True)
    expected, wall, peak = command_line(arguments.program, dem_path, zones_path)
    print(f"{'run':<36} {'wall s':>8} {'Mpx/s':>8} {'peak MiB':>24}  figures")
    print(f"{'command line, one process':<36} {wall:8.2f} {megapixels / wall:8.0f} {peak:24.0f}  "
          f"{len(expected)} zones", flush=True)
    all_equal = True
    for workers in arguments.workers:
        results, wall, threads, peaks = dask_run(workers, processors, dem_path, zones_path, arguments.size,
                                                 arguments.chunk)
        equal = results == expected
        all_equal &= equal
        label = f"dask, {workers} workers x {threads} threads"
        memory = f"{peaks[0]:.0f}-{peaks[-1]:.0f} per worker"
        print(f"{label:<36} {wall:8.2f} {megapixels / wall:8.0f} {memory:>24}  "
              f"{'the same, bit for bit' if equal else 'DIFFERENT'}", flush=True)
    print(f"load average after: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    return 0 if all_equal else 1


if __name__ == "__main__":
    sys.exit(main())
