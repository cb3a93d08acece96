"""The plugin: registers the provider in initProcessing, so that the
algorithms are there in qgis_process too, where no interface is loaded."""

from qgis.core import QgsApplication

from .provider import OrvantisGaugeProvider


class OrvantisGaugePlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None

    def initProcessing(self):  # noqa: N802
        if self.provider is None:
            self.provider = OrvantisGaugeProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
