"""QGIS headless, with the orvantis_gauge plugin's provider, and the sample
terrain as GIS files: a GeoTIFF DEM, a GeoTIFF of zones and the basin as
polygons in a GeoPackage."""

import importlib
import os
import sys

import pytest

from qgis_support import BUILD, PLUGIN, PLUGINS, SITE, run_qgis_process

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
sys.path[:0] = [str(PLUGINS), "/usr/share/qgis/python/plugins"]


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
