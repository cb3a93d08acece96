"""The orvantis_gauge plugin: its Processing provider."""


def classFactory(iface):  # noqa: N802 (QGIS's name)
    from .plugin import OrvantisGaugePlugin

    return OrvantisGaugePlugin(iface)
