"""What the QGIS plugin's tests share: QGIS headless with the plugin's
provider; the sample terrain as GIS files (a GeoTIFF DEM, a GeoTIFF of zones,
the basin as polygons in a GeoPackage); runs of qgis_process and of the
command line; the contents of their files. (A module of its own, not a
conftest.py, whose name the Python module's tests use.)"""

import importlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ORVANTIS_BUILD", ROOT / "build")).resolve()
PLUGINS = ROOT / "qgis"
PLUGIN = "orvantis_gauge_processing"
SITE = ROOT / "samples" / "images" / "site1"

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
sys.path[:0] = [str(PLUGINS), "/usr/share/qgis/python/plugins"]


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


@pytest.fixture(scope="session")
def profile(tmp_path_factory):
    """A QGIS settings folder of the tests' own, the plugin enabled in it."""
    folder = tmp_path_factory.mktemp("qgis-profile")
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = str(folder)
    run_qgis_process(["plugins", "enable", PLUGIN], folder, check=True)
    return folder


@pytest.fixture(scope="session")
def qgis(profile):
    from qgis.core import QgsApplication

    application = QgsApplication([], False)
    application.initQgis()
    from processing.core.Processing import Processing
    from processing.core.ProcessingConfig import ProcessingConfig

    Processing.initialize()
    plugin = importlib.import_module(PLUGIN).classFactory(None)
    plugin.initProcessing()
    ProcessingConfig.setSettingValue("ORVANTIS_GAUGE_FOLDER", str(BUILD))
    yield application
    plugin.unload()


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    from osgeo import gdal, ogr, osr

    gdal.UseExceptions()
    folder = tmp_path_factory.mktemp("sample")
    gdal.Translate(str(folder / "dem.tif"), str(SITE / "dem.asc"), outputSRS="EPSG:32616", outputType=gdal.GDT_Float64)
    gdal.Translate(str(folder / "zones.tif"), str(SITE / "zone.asc"), outputSRS="EPSG:32616", outputType=gdal.GDT_Byte)
    zones = gdal.Open(str(folder / "zones.tif"))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32616)
    source = ogr.GetDriverByName("GPKG").CreateDataSource(str(folder / "basin.gpkg"))
    layer = source.CreateLayer("basin", srs, ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("value", ogr.OFTInteger))
    gdal.Polygonize(zones.GetRasterBand(1), None, layer, 0)
    source = layer = zones = None
    return folder
