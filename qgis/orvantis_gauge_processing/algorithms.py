"""The three algorithms: the surface of an area, of raster zones and of
polygons. Each builds the command line's arguments from its parameters,
runs the program (program.run) and turns its JSON results into QGIS outputs."""

import json
import os

from qgis.core import (
    QgsFeature,
    QgsFeatureSink,
    QgsField,
    QgsFields,
    QgsProcessing,
    QgsProcessingAlgorithm,
    QgsProcessingException,
    QgsProcessingOutputNumber,
    QgsProcessingParameterBand,
    QgsProcessingParameterDefinition,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFeatureSink,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterField,
    QgsProcessingParameterNumber,
    QgsProcessingParameterRasterDestination,
    QgsProcessingParameterRasterLayer,
    QgsProcessingParameterVectorDestination,
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QCoreApplication, QVariant

from . import program, settings, styles

# The figures of a zone in the JSON results, as the table's fields:
# surfaces (_m2) and the index (_percent) are doubles, even when a value
# prints as a whole number; other whole numbers are counts.
DOUBLE_SUFFIXES = ("_m2", "_percent")

# Vector formats the program reads as they are; a layer of any other kind
# (memory, database, a selection or a filter) is exported by QGIS first.
READABLE_VECTOR_FORMATS = ["gpkg", "shp", "geojson", "json", "sqlite", "gml", "kml", "tab", "mif", "fgb"]


def tr(text):
    return QCoreApplication.translate("orvantis_gauge", text)


def field_type(key, zones):
    values = [zone[key] for zone in zones if zone.get(key) is not None]
    if any(isinstance(value, str) for value in values):
        return QVariant.String
    if key.endswith(DOUBLE_SUFFIXES) or not all(isinstance(value, int) for value in values):
        return QVariant.Double
    return QVariant.LongLong


def figures_fields(zones):
    """The table's fields: every key of the zones' JSON, in its order."""
    fields = QgsFields()
    for key in zones[0]:
        fields.append(QgsField(key, field_type(key, zones)))
    return fields


def figures_line(zone):
    index = zone["roughness_index_percent"]
    index_text = "undefined (no Dorvel surface)" if index is None else f"{index:.6f} %"
    return (f"zone {zone['zone']}: {zone['pixels']} pixels, classic {zone['classic_m2']:.6f} m2, "
            f"Pratt {zone['pratt_m2']:.6f} m2, Dorvel {zone['dorvel_m2']:.6f} m2, "
            f"three-dimensional {zone['surface_3d_m2']:.6f} m2, roughness index {index_text}")


class SurfaceAlgorithm(QgsProcessingAlgorithm):
    """What the three share: the DEM and its options, running the program,
    the figures as a table and in the log, the optional surface raster."""

    DEM = "DEM"
    BAND = "BAND"
    PIXEL_SIZE = "PIXEL_SIZE"
    NODATA = "NODATA"
    THREADS = "THREADS"
    OUTPUT = "OUTPUT"
    SURFACE_GRID = "SURFACE_GRID"

    NODATA_RULES = ["stop", "outside"]

    def group(self):
        return ""

    def groupId(self):  # noqa: N802
        return ""

    def add_dem_parameters(self):
        self.addParameter(QgsProcessingParameterRasterLayer(self.DEM, tr("DEM (elevations, projected in metres)")))
        self.addParameter(QgsProcessingParameterBand(self.BAND, tr("DEM band"), 1, self.DEM, optional=True))

    def add_run_parameters(self):
        pixel_size = QgsProcessingParameterNumber(
            self.PIXEL_SIZE, tr("Pixel size in metres (0: the DEM's)"), QgsProcessingParameterNumber.Double,
            0.0, False, 0.0)
        nodata = QgsProcessingParameterEnum(
            self.NODATA, tr("DEM cells without an elevation"),
            [tr("stop the run where the area needs one"), tr("take them and their neighbours out of the area")],
            False, 0)
        threads = QgsProcessingParameterNumber(
            self.THREADS, tr("Threads (0: one per processor)"), QgsProcessingParameterNumber.Integer, 0, False, 0,
            1024)
        for parameter in (pixel_size, nodata, threads):
            parameter.setFlags(parameter.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
            self.addParameter(parameter)

    def add_surface_grid_output(self):
        self.addParameter(QgsProcessingParameterRasterDestination(
            self.SURFACE_GRID, tr("Three-dimensional surface of each pixel (m2)"), optional=True,
            createByDefault=False))

    def add_table_output(self, description):
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, description, QgsProcessing.TypeVector))

    # --- arguments -------------------------------------------------------

    def raster_source(self, parameters, name, context):
        layer = self.parameterAsRasterLayer(parameters, name, context)
        if layer is None:
            raise QgsProcessingException(tr("No raster layer given for {}").format(name))
        if layer.providerType() != "gdal":
            raise QgsProcessingException(
                tr("The layer {} is not a raster file (its provider is {}): save it as a GeoTIFF first")
                .format(layer.name(), layer.providerType()))
        return layer.source()

    def run_arguments(self, parameters, context):
        arguments = []
        band = self.parameterAsInt(parameters, self.BAND, context)
        if band > 1:
            arguments += ["--band", str(band)]
        pixel_size = self.parameterAsDouble(parameters, self.PIXEL_SIZE, context)
        if pixel_size > 0:
            arguments += ["--pixel-size", repr(pixel_size)]
        nodata = self.parameterAsEnum(parameters, self.NODATA, context)
        if nodata != 0:
            arguments += ["--nodata", self.NODATA_RULES[nodata]]
        threads = self.parameterAsInt(parameters, self.THREADS, context)
        if threads > 0:
            arguments += ["--threads", str(threads)]
        return arguments

    # --- the run ---------------------------------------------------------

    def run_program(self, arguments, staged, feedback):
        """Runs the program; the results as JSON. Outputs staged in `staged`
        are moved to their names on success and removed on any failure."""
        path = settings.program_path()
        feedback.pushCommandInfo(" ".join([path, "--progress=json"] + arguments))

        def on_message(line):
            feedback.reportError(line, False)

        try:
            text = program.run(path, arguments, feedback.setProgress, on_message, feedback.isCanceled)
            results = json.loads(text)
            staged.commit()
        except program.Cancelled:
            staged.discard()
            raise QgsProcessingException(tr("Cancelled: the program was stopped and no output was written"))
        except program.ProgramError as error:
            staged.discard()
            raise QgsProcessingException(str(error))
        except BaseException:
            staged.discard()
            raise
        for zone in results["zones"]:
            feedback.pushInfo(figures_line(zone))
        return results

    def write_table(self, parameters, context, zones):
        fields = figures_fields(zones)
        sink, sink_id = self.parameterAsSink(parameters, self.OUTPUT, context, fields, QgsWkbTypes.NoGeometry)
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, self.OUTPUT))
        for zone in zones:
            feature = QgsFeature(fields)
            feature.setAttributes([zone[key] for key in zones[0]])
            sink.addFeature(feature, QgsFeatureSink.FastInsert)
        return sink_id

    def surface_grid_argument(self, parameters, context, staged, outputs):
        destination = self.parameterAsOutputLayer(parameters, self.SURFACE_GRID, context)
        if not destination:
            return []
        outputs[self.SURFACE_GRID] = destination
        if context.willLoadLayerOnCompletion(destination):
            context.layerToLoadOnCompletionDetails(destination).setPostProcessor(styles.SurfaceRasterStyle.create())
        return ["--surface-grid", staged.path_for(destination)]


class SurfaceOfArea(SurfaceAlgorithm):
    MASK = "MASK"
    FIGURES = ("classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent")

    def name(self):
        return "surface_of_area"

    def displayName(self):  # noqa: N802
        return tr("Surface of an area")

    def shortHelpString(self):  # noqa: N802
        return tr("The planimetric surfaces (classic, Pratt, Dorvel), the three-dimensional surface and the "
                  "roughness index of the pixels of value 1 of a mask raster on the DEM's grid.")

    def createInstance(self):  # noqa: N802
        return SurfaceOfArea()

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_dem_parameters()
        self.addParameter(QgsProcessingParameterRasterLayer(self.MASK, tr("Mask (1 marks the area)")))
        self.add_run_parameters()
        self.add_table_output(tr("Figures"))
        for figure in self.FIGURES:
            self.addOutput(QgsProcessingOutputNumber(figure.upper(), figure))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        arguments = self.run_arguments(parameters, context) + [
            "--format", "json", self.raster_source(parameters, self.DEM, context),
            self.raster_source(parameters, self.MASK, context)]
        results = self.run_program(arguments, program.StagedOutputs(), feedback)
        zone = results["zones"][0]
        outputs = {self.OUTPUT: self.write_table(parameters, context, results["zones"])}
        for figure in self.FIGURES:
            outputs[figure.upper()] = zone[figure]
        return outputs


class SurfaceOfRasterZones(SurfaceAlgorithm):
    ZONES = "ZONES"

    def name(self):
        return "surface_of_raster_zones"

    def displayName(self):  # noqa: N802
        return tr("Surface of raster zones")

    def shortHelpString(self):  # noqa: N802
        return tr("The figures of every zone of a zone raster on the DEM's grid (each value other than 0 a zone), "
                  "one row per zone, and optionally the three-dimensional surface of each pixel as a GeoTIFF.")

    def createInstance(self):  # noqa: N802
        return SurfaceOfRasterZones()

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_dem_parameters()
        self.addParameter(QgsProcessingParameterRasterLayer(self.ZONES, tr("Zones (each value other than 0)")))
        self.add_run_parameters()
        self.add_table_output(tr("Zone figures"))
        self.add_surface_grid_output()

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        staged = program.StagedOutputs()
        outputs = {}
        arguments = self.run_arguments(parameters, context) + ["--zones", "--format", "json"]
        arguments += self.surface_grid_argument(parameters, context, staged, outputs)
        arguments += [self.raster_source(parameters, self.DEM, context),
                      self.raster_source(parameters, self.ZONES, context)]
        results = self.run_program(arguments, staged, feedback)
        outputs[self.OUTPUT] = self.write_table(parameters, context, results["zones"])
        return outputs


class SurfaceOfPolygons(SurfaceAlgorithm):
    POLYGONS = "POLYGONS"
    ZONE_FIELD = "ZONE_FIELD"

    def name(self):
        return "surface_of_polygons"

    def displayName(self):  # noqa: N802
        return tr("Surface of polygons")

    def shortHelpString(self):  # noqa: N802
        return tr("The figures of every polygon burned on the DEM's grid (a pixel whose centre lies inside), or of "
                  "the zones its features form by the values of a field: the input features with their zone's "
                  "figures, and optionally the three-dimensional surface of each pixel as a GeoTIFF.")

    def createInstance(self):  # noqa: N802
        return SurfaceOfPolygons()

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_dem_parameters()
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.POLYGONS, tr("Polygons"), [QgsProcessing.TypeVectorPolygon]))
        self.addParameter(QgsProcessingParameterField(
            self.ZONE_FIELD, tr("Zone field (empty: each feature a zone)"), None, self.POLYGONS,
            QgsProcessingParameterField.Any, optional=True))
        self.add_run_parameters()
        self.addParameter(QgsProcessingParameterVectorDestination(
            self.OUTPUT, tr("Polygons with their figures"), QgsProcessing.TypeVectorPolygon))
        self.add_surface_grid_output()

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        staged = program.StagedOutputs()
        polygons, layer_name = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, self.POLYGONS, context, READABLE_VECTOR_FORMATS, "gpkg", feedback)
        arguments = self.run_arguments(parameters, context) + ["--zones", "--format", "json"]
        if layer_name:
            arguments += ["--layer", layer_name]
        zone_field = self.parameterAsString(parameters, self.ZONE_FIELD, context)
        if zone_field:
            arguments += ["--zone-field", zone_field]
        destination = self.parameterAsOutputLayer(parameters, self.OUTPUT, context)
        outputs = {self.OUTPUT: destination}
        if context.willLoadLayerOnCompletion(destination):
            context.layerToLoadOnCompletionDetails(destination).setPostProcessor(styles.ZonesLayerStyle.create())
        arguments += ["--zones-out", staged.path_for(destination)]
        arguments += self.surface_grid_argument(parameters, context, staged, outputs)
        arguments += [self.raster_source(parameters, self.DEM, context), polygons]
        self.run_program(arguments, staged, feedback)
        return outputs


def all_algorithms():
    return [SurfaceOfArea(), SurfaceOfRasterZones(), SurfaceOfPolygons()]
