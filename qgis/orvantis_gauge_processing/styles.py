"""The styles of the outputs loaded into the project: the surface raster in
a perceptual colour ramp, the zones layer graduated on the roughness index."""

from qgis.core import (
    QgsClassificationQuantile,
    QgsColorRampShader,
    QgsGraduatedSymbolRenderer,
    QgsProcessingLayerPostProcessorInterface,
    QgsRasterBandStats,
    QgsSingleBandPseudoColorRenderer,
    QgsStyle,
)

RAMP = "Viridis"
ROUGHNESS = "roughness_index_percent"
CLASSES = 5


def roughness_field(layer):
    """The roughness index's field; a Shapefile cuts the name to ten characters."""
    for field in layer.fields():
        if field.name() in (ROUGHNESS, ROUGHNESS[:10]):
            return field.name()
    return None


def style_surface_raster(layer):
    provider = layer.dataProvider()
    stats = provider.bandStatistics(1, QgsRasterBandStats.Min | QgsRasterBandStats.Max)
    renderer = QgsSingleBandPseudoColorRenderer(provider, 1)
    renderer.setClassificationMin(stats.minimumValue)
    renderer.setClassificationMax(stats.maximumValue)
    renderer.createShader(QgsStyle.defaultStyle().colorRamp(RAMP), QgsColorRampShader.Interpolated,
                          QgsColorRampShader.Continuous, CLASSES)
    layer.setRenderer(renderer)
    layer.triggerRepaint()


def style_zones_layer(layer):
    field = roughness_field(layer)
    if field is None:
        return
    renderer = QgsGraduatedSymbolRenderer(field)
    renderer.setSourceColorRamp(QgsStyle.defaultStyle().colorRamp(RAMP))
    renderer.setClassificationMethod(QgsClassificationQuantile())
    renderer.updateClasses(layer, CLASSES)
    layer.setRenderer(renderer)
    layer.triggerRepaint()


class SurfaceRasterStyle(QgsProcessingLayerPostProcessorInterface):
    # Processing keeps no reference of its own: the one made last is held here.
    instance = None

    def postProcessLayer(self, layer, context, feedback):  # noqa: N802
        style_surface_raster(layer)

    @staticmethod
    def create():
        SurfaceRasterStyle.instance = SurfaceRasterStyle()
        return SurfaceRasterStyle.instance


class ZonesLayerStyle(QgsProcessingLayerPostProcessorInterface):
    instance = None

    def postProcessLayer(self, layer, context, feedback):  # noqa: N802
        style_zones_layer(layer)

    @staticmethod
    def create():
        ZonesLayerStyle.instance = ZonesLayerStyle()
        return ZonesLayerStyle.instance
