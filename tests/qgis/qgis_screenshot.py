"""The README's QGIS picture, made headless: the sample DEM's hillshade and
a grid of parcels measured by the plugin's "Surface of polygons" algorithm,
loaded with the plugin's style (graduated on the roughness index) and
labelled with it, rendered by QGIS's map renderer.

    /usr/bin/python3 tests/qgis/qgis_screenshot.py docs/qgis_parcels.png

The test run draws it into a scratch folder (test_processing.py)."""

import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

PARCELS_ACROSS = 6


def make_parcels(dem_path, path):
    """Square parcels over the DEM, PARCELS_ACROSS a side, each with its name."""
    from osgeo import gdal, ogr

    dem = gdal.Open(str(dem_path))
    x0, dx, _, y0, _, dy = dem.GetGeoTransform()
    width, height = dem.RasterXSize * dx, dem.RasterYSize * -dy
    source = ogr.GetDriverByName("GPKG").CreateDataSource(str(path))
    layer = source.CreateLayer("parcels", dem.GetSpatialRef(), ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("parcel", ogr.OFTString))
    # A margin of one cell keeps every parcel off the image's edge.
    side = (min(width, height) - 4 * dx) / PARCELS_ACROSS
    for row in range(PARCELS_ACROSS):
        for column in range(PARCELS_ACROSS):
            left, top = x0 + 2 * dx + column * side, y0 - 2 * dx - row * side
            ring = ogr.Geometry(ogr.wkbLinearRing)
            for x, y in ((left, top), (left + side, top), (left + side, top - side), (left, top - side), (left, top)):
                ring.AddPoint_2D(x, y)
            polygon = ogr.Geometry(ogr.wkbPolygon)
            polygon.AddGeometry(ring)
            feature = ogr.Feature(layer.GetLayerDefn())
            feature.SetField("parcel", f"{chr(ord('A') + row)}{column + 1}")
            feature.SetGeometry(polygon)
            layer.CreateFeature(feature)
    source = layer = None


def draw(picture, folder, dem_path):
    """Runs the algorithm in the running QGIS application and renders the map."""
    import processing
    from qgis.core import (QgsHillshadeRenderer, QgsMapRendererParallelJob, QgsMapSettings, QgsPalLayerSettings,
                           QgsProcessingContext, QgsProcessingOutputLayerDefinition, QgsProject, QgsRasterLayer,
                           QgsTextBufferSettings, QgsTextFormat, QgsVectorLayer, QgsVectorLayerSimpleLabeling)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor, QFont

    parcels = Path(folder) / "parcels.gpkg"
    make_parcels(dem_path, parcels)
    measured = str(Path(folder) / "parcels_measured.gpkg")
    project = QgsProject.instance()
    context = QgsProcessingContext()
    context.setProject(project)
    processing.run("orvantis_gauge:surface_of_polygons", {
        "DEM": str(dem_path), "POLYGONS": str(parcels), "ZONE_FIELD": "parcel",
        "OUTPUT": QgsProcessingOutputLayerDefinition(measured, project)}, context=context)
    zones = QgsVectorLayer(measured, "parcels")
    # What QGIS does when it loads the output: the plugin's style.
    context.layersToLoadOnCompletion()[measured].postProcessor().postProcessLayer(zones, context, None)
    zones.setOpacity(0.72)
    text = QgsTextFormat()
    text.setFont(QFont("DejaVu Sans"))
    text.setSize(9)
    buffer = QgsTextBufferSettings()
    buffer.setEnabled(True)
    buffer.setColor(QColor("white"))
    text.setBuffer(buffer)
    labels = QgsPalLayerSettings()
    labels.isExpression = True
    labels.fieldName = "\"parcel\" || '\\n' || format_number(\"roughness_index_percent\", 2) || ' %'"
    labels.setFormat(text)
    zones.setLabeling(QgsVectorLayerSimpleLabeling(labels))
    zones.setLabelsEnabled(True)

    dem = QgsRasterLayer(str(dem_path), "DEM")
    dem.setRenderer(QgsHillshadeRenderer(dem.dataProvider(), 1, 315, 45))
    settings = QgsMapSettings()
    settings.setLayers([zones, dem])
    settings.setDestinationCrs(dem.crs())
    settings.setExtent(dem.extent())
    settings.setOutputSize(QSize(700, 733))
    settings.setBackgroundColor(QColor("white"))
    job = QgsMapRendererParallelJob(settings)
    job.start()
    job.waitForFinished()
    job.renderedImage().save(str(picture), "PNG")
    return zones


def main(picture):
    from qgis_support import BUILD, PLUGIN, PLUGINS, SITE
    from osgeo import gdal
    from qgis.core import QgsApplication

    application = QgsApplication([], False)
    application.initQgis()
    from processing.core.Processing import Processing
    from processing.core.ProcessingConfig import ProcessingConfig

    Processing.initialize()
    sys.path.insert(0, str(PLUGINS))
    import importlib

    plugin = importlib.import_module(PLUGIN).classFactory(None)
    plugin.initProcessing()
    ProcessingConfig.setSettingValue("ORVANTIS_GAUGE_FOLDER", str(BUILD))
    with tempfile.TemporaryDirectory() as folder:
        dem = Path(folder) / "dem.tif"
        gdal.Translate(str(dem), str(SITE / "dem.asc"), outputSRS="EPSG:32616", outputType=gdal.GDT_Float64)
        draw(picture, folder, dem)
    plugin.unload()
    application.exitQgis()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "docs/qgis_parcels.png")
