"""The Processing provider in a headless QGIS: each algorithm from
qgis_process and from PyQGIS gives the command line's figures and files;
a missing program, the program's own refusals and Cancel end the run with
a message and leave no file."""

import json
import os
import time

import pytest

from qgis_support import BUILD, command_line, features_of, raster_values, run_qgis_process
from qgis_support import profile, qgis, sample  # noqa: F401 (fixtures)


def table_rows(path):
    """The rows of a table, each value with its type: counts stay whole numbers."""
    return [{key: (type(value).__name__, value) for key, value in row.items() if key != "fid"}
            for row in features_of(path)]


def typed(zones):
    """The JSON zones as table_rows gives them: surfaces and the index as doubles."""
    def cell(key, value):
        if value is not None and key.endswith(("_m2", "_percent")):
            value = float(value)
        return type(value).__name__, value

    return [{key: cell(key, value) for key, value in zone.items()} for zone in zones]


# Each algorithm: its parameters, the command line that gives the same
# results, and how its outputs are compared with that command line's.
ALGORITHMS = {
    "surface_of_area": lambda s: ({"DEM": s / "dem.tif", "MASK": s / "zones.tif"},
                                  [s / "dem.tif", s / "zones.tif"]),
    "surface_of_raster_zones": lambda s: ({"DEM": s / "dem.tif", "ZONES": s / "zones.tif"},
                                          ["--zones", s / "dem.tif", s / "zones.tif"]),
    "surface_of_polygons": lambda s: ({"DEM": s / "dem.tif", "POLYGONS": s / "basin.gpkg", "ZONE_FIELD": "value"},
                                      ["--zones", "--zone-field", "value", s / "dem.tif", s / "basin.gpkg"]),
}


@pytest.mark.parametrize("runner", ["qgis_process", "pyqgis"])
@pytest.mark.parametrize("algorithm", sorted(ALGORITHMS))
def test_each_algorithm_gives_the_command_lines_figures_and_files(algorithm, runner, profile, sample, tmp_path,
                                                                  request):
    inputs, arguments = ALGORITHMS[algorithm](sample)
    parameters = {name: str(value) for name, value in inputs.items()}
    parameters["OUTPUT"] = str(tmp_path / "output.gpkg")
    expected_outputs = []
    if algorithm != "surface_of_area":
        parameters["SURFACE_GRID"] = str(tmp_path / "surface.tif")
        expected_outputs.append("--surface-grid")
    if runner == "qgis_process":
        done = run_qgis_process(["--json", "run", f"orvantis_gauge:{algorithm}", "--"]
                                + [f"{name}={value}" for name, value in parameters.items()], profile)
        assert done.returncode == 0, done.stdout + done.stderr
        results = json.loads(done.stdout)["results"]
    else:
        request.getfixturevalue("qgis")
        results = run_in_pyqgis(algorithm, parameters)

    reference = tmp_path / "reference"
    reference.mkdir()
    extra = []
    if algorithm == "surface_of_polygons":
        extra += ["--zones-out", reference / "zones.gpkg"]
    if expected_outputs:
        extra += ["--surface-grid", reference / "surface.tif"]
    expected = command_line(*extra, *arguments)["zones"]

    if algorithm == "surface_of_polygons":
        assert features_of(tmp_path / "output.gpkg") == features_of(reference / "zones.gpkg")
    else:
        assert table_rows(tmp_path / "output.gpkg") == typed(expected)
    if algorithm == "surface_of_area":
        assert results["SURFACE_3D_M2"] == expected[0]["surface_3d_m2"]
        assert results["ROUGHNESS_INDEX_PERCENT"] == expected[0]["roughness_index_percent"]
    else:
        assert raster_values(tmp_path / "surface.tif") == raster_values(reference / "surface.tif")
    # Nothing else is left beside the outputs: no staging folder.
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["output.gpkg", "reference"] + (["surface.tif"] if expected_outputs else []))


class Feedback:
    """A QgsProcessingFeedback that keeps what it is told; cancels the run at
    the first progress below 100 when asked to."""

    def __new__(cls, cancel_at_first_progress=False):
        from qgis.core import QgsProcessingFeedback

        class Kept(QgsProcessingFeedback):
            def __init__(self):
                super().__init__()
                self.errors = []
                self.progress = []

            def reportError(self, error, fatalError=False):  # noqa: N802, N803
                self.errors.append(error)

            def setProgress(self, progress):  # noqa: N802
                self.progress.append(progress)
                if cancel_at_first_progress and progress < 100:
                    self.cancel()
                super().setProgress(progress)

        return Kept()


def run_in_pyqgis(algorithm, parameters, feedback=None, context=None):
    import processing
    from qgis.core import QgsProcessingContext, QgsProject

    if context is None:
        context = QgsProcessingContext()
        context.setProject(QgsProject.instance())
    return processing.run(f"orvantis_gauge:{algorithm}", parameters, feedback=feedback, context=context)


def test_a_memory_layer_with_a_selection_is_exported_and_measured(qgis, sample, tmp_path):
    """A layer QGIS must export first: the basin's polygons copied into a
    memory layer, the feature of value 1 selected."""
    from qgis.core import QgsFeatureRequest, QgsProcessingFeatureSourceDefinition, QgsProject, QgsVectorLayer

    on_disk = QgsVectorLayer(str(sample / "basin.gpkg"), "basin", "ogr")
    memory = on_disk.materialize(QgsFeatureRequest())
    assert memory.providerType() == "memory"
    QgsProject.instance().addMapLayer(memory)
    try:
        memory.selectByExpression('"value" = 1')
        assert memory.selectedFeatureCount() == 1
        feedback = Feedback()
        results = run_in_pyqgis("surface_of_polygons", {
            "DEM": str(sample / "dem.tif"),
            "POLYGONS": QgsProcessingFeatureSourceDefinition(memory.id(), True),
            "ZONE_FIELD": "value",
            "OUTPUT": str(tmp_path / "measured.gpkg")}, feedback)
        assert results["OUTPUT"] == str(tmp_path / "measured.gpkg")
        assert feedback.progress[-1] == 100
        expected = command_line("--zones", "--zone-field", "value", sample / "dem.tif", sample / "basin.gpkg")
        basin = next(zone for zone in expected["zones"] if zone["zone"] == 1)
        (measured,) = features_of(tmp_path / "measured.gpkg")
        assert measured["value"] == 1
        for figure in ("pixels", "classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent"):
            assert measured[figure] == basin[figure], figure
    finally:
        QgsProject.instance().removeMapLayer(memory.id())


def test_outputs_loaded_into_the_project_are_styled(qgis, sample, tmp_path):
    from qgis.core import (QgsProcessingContext, QgsProcessingOutputLayerDefinition, QgsProject, QgsRasterLayer,
                           QgsVectorLayer)

    project = QgsProject.instance()
    context = QgsProcessingContext()
    context.setProject(project)
    surface = str(tmp_path / "surface.tif")
    zones = str(tmp_path / "zones.gpkg")
    run_in_pyqgis("surface_of_polygons", {
        "DEM": str(sample / "dem.tif"), "POLYGONS": str(sample / "basin.gpkg"),
        "OUTPUT": QgsProcessingOutputLayerDefinition(zones, project),
        "SURFACE_GRID": QgsProcessingOutputLayerDefinition(surface, project)}, context=context)
    to_load = context.layersToLoadOnCompletion()
    assert set(to_load) == {zones, surface}
    # What QGIS does on completion: each layer loaded, then its post-processor.
    raster = QgsRasterLayer(surface, "surface")
    vector = QgsVectorLayer(zones, "zones")
    for path, layer in ((surface, raster), (zones, vector)):
        to_load[path].postProcessor().postProcessLayer(layer, context, None)
    assert raster.renderer().type() == "singlebandpseudocolor"
    items = raster.renderer().shader().rasterShaderFunction().colorRampItemList()
    assert len(items) >= 2 and items[0].color != items[-1].color
    renderer = vector.renderer()
    assert renderer.type() == "graduatedSymbol"
    assert renderer.classAttribute() == "roughness_index_percent"
    assert len(renderer.ranges()) >= 2


def test_a_missing_program_is_named_with_where_to_set_it(qgis, profile, sample, tmp_path):
    from processing.core.ProcessingConfig import ProcessingConfig
    from qgis.core import QgsProcessingException

    parameters = {"DEM": str(sample / "dem.tif"), "MASK": str(sample / "zones.tif"),
                  "OUTPUT": str(tmp_path / "figures.gpkg")}
    empty = tmp_path / "empty"
    empty.mkdir()
    ProcessingConfig.setSettingValue("ORVANTIS_GAUGE_FOLDER", str(empty))
    try:
        with pytest.raises(QgsProcessingException) as raised:
            run_in_pyqgis("surface_of_area", parameters)
        assert f"orvantis_gauge was not found in {empty}, the folder set in Processing's options" in str(raised.value)
    finally:
        ProcessingConfig.setSettingValue("ORVANTIS_GAUGE_FOLDER", str(BUILD))
    # qgis_process, the program neither beside the plugin nor on PATH.
    done = run_qgis_process(["run", "orvantis_gauge:surface_of_area", "--"]
                            + [f"{name}={value}" for name, value in parameters.items()], profile,
                            path="/usr/bin:/bin")
    assert done.returncode != 0
    assert "orvantis_gauge was not found beside the plugin or on PATH" in done.stdout + done.stderr
    assert not (tmp_path / "figures.gpkg").exists()


def test_the_programs_refusal_is_reported_as_an_error(qgis, sample, tmp_path):
    from osgeo import gdal
    from qgis.core import QgsProcessingException

    smaller = str(tmp_path / "smaller.tif")
    gdal.Translate(smaller, str(sample / "zones.tif"), srcWin=[0, 0, 100, 100])
    feedback = Feedback()
    with pytest.raises(QgsProcessingException) as raised:
        run_in_pyqgis("surface_of_raster_zones", {
            "DEM": str(sample / "dem.tif"), "ZONES": smaller, "OUTPUT": str(tmp_path / "zones.gpkg"),
            "SURFACE_GRID": str(tmp_path / "surface.tif")}, feedback)
    (message,) = feedback.errors
    assert message.startswith("orvantis_gauge: ") and "smaller.tif" in message, message
    assert str(raised.value) == message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["smaller.tif"]


@pytest.fixture(scope="module")
def large_dem(tmp_path_factory):
    """A 3000 x 3000 DEM of rolling hills, its zones in stripes: a run of
    about a second on one thread, long enough to be cancelled in."""
    import numpy
    from osgeo import gdal

    folder = tmp_path_factory.mktemp("large")
    size = 3000
    rows, columns = numpy.mgrid[0:size, 0:size]
    heights = 500 + 40 * numpy.sin(rows / 37.0) * numpy.cos(columns / 53.0)
    for name, values, kind in (("dem.tif", heights, gdal.GDT_Float64),
                               ("zones.tif", 1 + rows // 500, gdal.GDT_Byte)):
        dataset = gdal.GetDriverByName("GTiff").Create(str(folder / name), size, size, 1, kind)
        dataset.SetGeoTransform([500000, 10, 0, 4000000, 0, -10])
        dataset.SetProjection("EPSG:32616")
        dataset.GetRasterBand(1).WriteArray(values)
        dataset = None
    return folder


def child_processes():
    children = set()
    for task in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{task}/children") as listed:
            children.update(listed.read().split())
    return children


def test_cancel_stops_the_program_and_leaves_no_file(qgis, large_dem, tmp_path):
    from qgis.core import QgsProcessingException

    before = child_processes()
    feedback = Feedback(cancel_at_first_progress=True)
    started = time.monotonic()
    with pytest.raises(QgsProcessingException):
        run_in_pyqgis("surface_of_raster_zones", {
            "DEM": str(large_dem / "dem.tif"), "ZONES": str(large_dem / "zones.tif"), "THREADS": 1,
            "OUTPUT": str(tmp_path / "zones.gpkg"), "SURFACE_GRID": str(tmp_path / "surface.tif")}, feedback)
    cancelled_after = time.monotonic() - started
    assert feedback.isCanceled()
    assert feedback.progress and feedback.progress[0] < 100
    assert list(tmp_path.iterdir()) == []
    assert child_processes() <= before
    # The same run to its end takes longer: the program was stopped early.
    started = time.monotonic()
    run_in_pyqgis("surface_of_raster_zones", {
        "DEM": str(large_dem / "dem.tif"), "ZONES": str(large_dem / "zones.tif"), "THREADS": 1,
        "OUTPUT": str(tmp_path / "zones.gpkg"), "SURFACE_GRID": str(tmp_path / "surface.tif")})
    assert time.monotonic() - started > cancelled_after
    assert len(table_rows(tmp_path / "zones.gpkg")) == 6


def test_the_readme_picture_is_drawn_headless(qgis, sample, tmp_path):
    """The README's picture, from qgis_screenshot.py: 36 parcels measured,
    styled in classes of the roughness index, rendered over the hillshade."""
    from qgis.PyQt.QtGui import QImage

    import qgis_screenshot

    picture = tmp_path / "parcels.png"
    zones = qgis_screenshot.draw(picture, tmp_path, sample / "dem.tif")
    assert zones.featureCount() == qgis_screenshot.PARCELS_ACROSS ** 2
    assert zones.renderer().type() == "graduatedSymbol"
    image = QImage(str(picture))
    assert (image.width(), image.height()) == (700, 733)
    colours = {image.pixel(x, y) for x in range(0, 700, 7) for y in range(0, 733, 7)}
    assert len(colours) > 200
