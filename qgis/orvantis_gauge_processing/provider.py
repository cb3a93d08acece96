"""The Processing provider: id orvantis_gauge, its algorithms and setting."""

from qgis.core import QgsProcessingProvider

from . import algorithms, settings


class OrvantisGaugeProvider(QgsProcessingProvider):
    def id(self):
        return settings.PROVIDER_NAME

    def name(self):
        return "orvantis_gauge"

    def longName(self):  # noqa: N802
        return "orvantis_gauge: surface of terrain"

    def load(self):
        settings.add()
        self.refreshAlgorithms()
        return True

    def unload(self):
        settings.remove()

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in algorithms.all_algorithms():
            self.addAlgorithm(algorithm)
