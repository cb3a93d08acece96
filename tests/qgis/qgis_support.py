"""What the QGIS plugin's tests share: where the programs and the plugin
are, runs of qgis_process and of the command line, and the files' contents."""

import json
import os
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ORVANTIS_BUILD", ROOT / "build")).resolve()
PLUGINS = ROOT / "qgis"
PLUGIN = "orvantis_gauge_processing"
SITE = ROOT / "samples" / "images" / "site1"


def qgis_process_program():
    # Debian's qgis_process wrapper passes an option that the 3.22 binary
    # refuses: the binary is run itself where it is there.
    return shutil.which("qgis_process.bin") or shutil.which("qgis_process") or "/usr/bin/qgis_process.bin"


def run_qgis_process(arguments, profile_folder, path=None, check=False):
    environment = dict(os.environ, QGIS_PLUGINPATH=str(PLUGINS), QGIS_CUSTOM_CONFIG_PATH=str(profile_folder),
                       QT_QPA_PLATFORM="offscreen")
    environment["PATH"] = path if path is not None else f"{BUILD}:{os.environ['PATH']}"
    done = subprocess.run([qgis_process_program(), *arguments], env=environment, capture_output=True, text=True,
                          timeout=300)
    if check:
        assert done.returncode == 0, done.stdout + done.stderr
    return done


def command_line(*arguments):
    """The command line's JSON results, run as a user would."""
    done = subprocess.run([str(BUILD / "orvantis_gauge"), "--format", "json", *map(str, arguments)],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def features_of(path, layer=None):
    """The attributes of every feature of a vector file, with its geometry as WKB."""
    from osgeo import ogr

    source = ogr.Open(str(path))
    rows = []
    for feature in source.GetLayerByName(layer) if layer else source.GetLayer(0):
        row = {feature.GetFieldDefnRef(k).GetName(): feature.GetField(k) for k in range(feature.GetFieldCount())}
        geometry = feature.GetGeometryRef()
        if geometry is not None:
            row["geometry"] = bytes(geometry.ExportToWkb())
        rows.append(row)
    return rows


def raster_values(path):
    from osgeo import gdal

    dataset = gdal.Open(str(path))
    band = dataset.GetRasterBand(1)
    return dataset.GetGeoTransform(), band.GetNoDataValue(), band.ReadAsArray().tolist()
