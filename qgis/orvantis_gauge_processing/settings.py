"""The provider's setting: the folder of the program."""

import os

from processing.core.ProcessingConfig import ProcessingConfig, Setting

from . import program

PROVIDER_NAME = "orvantis_gauge"
PROGRAM_FOLDER = "ORVANTIS_GAUGE_FOLDER"
PLUGIN_FOLDER = os.path.dirname(os.path.abspath(__file__))


def add():
    ProcessingConfig.addSetting(Setting(
        PROVIDER_NAME, PROGRAM_FOLDER,
        "Folder of the orvantis_gauge program (empty: beside the plugin, then PATH)", "",
        valuetype=Setting.FOLDER))
    ProcessingConfig.readSettings()


def remove():
    ProcessingConfig.removeSetting(PROGRAM_FOLDER)


def program_path():
    configured = ProcessingConfig.getSetting(PROGRAM_FOLDER) or ""
    try:
        return program.find_program(configured.strip(), PLUGIN_FOLDER)
    except program.ProgramError as error:
        from qgis.core import QgsProcessingException

        raise QgsProcessingException(str(error))
