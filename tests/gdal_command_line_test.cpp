// The command line on GIS data made by GDAL's tools from the sample terrain:
// the same figures as the ASCII grids they came from, the refusals, and the
// georeferenced outputs read back through GDAL.
#include "command_line_run.h"
#include "gdal_raster.h"
#include "gdal_tools.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace {

using test_support::gdal_tool;
using test_support::ProgramRun;
using test_support::ScratchFolder;

const std::string& sample_dem = test_support::sample_dem;
const std::string& sample_zone = test_support::sample_zone;

// The arguments go to the program in the order given, and relative names in them mean files in the
// scratch folder, where the GDAL tools put theirs. What the tests read back are the three parts of
// the result: exit code, standard text (transcript) and messages (errors).
ProgramRun run(const ScratchFolder& folder, const std::vector<std::string>& arguments)
{
    return test_support::run_command_line(folder, arguments);
}

// The sample DEM as a tiled, compressed Float64 GeoTIFF in UTM zone 16 North.
void make_dem_tif(const ScratchFolder& folder, const std::string& name = "dem.tif")
{
    // The open option DATATYPE=Float64 matters as much as -ot: -ot sets just the type written, and
    // GDAL's ASCII grid reader may otherwise hold decimals as 32-bit floats, so the doubles would
    // already be rounded and the comparisons with the ASCII grid would fail. The sample's path is
    // quoted for the shell, but `name` is not, so it must have no spaces.
    gdal_tool(folder, "gdal_translate -q -oo DATATYPE=Float64 -ot Float64 -a_srs EPSG:32616 -co TILED=YES "
                      "-co COMPRESS=DEFLATE '" + sample_dem + "' " + name);
}

std::string shortest(double value)
{
    char text[32];
    // to_chars writes no terminating zero, so the string's end comes from the returned pointer.
    // The shortest form of a double takes at most 24 characters, so 32 are enough and the error
    // code needs no check.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// An ASCII grid of the sample's size and corner.
std::string sample_grid_text(const std::vector<double>& values, const std::string& nodata = "-9999")
{
    // The corner is the lower left one, so the top edge lies at 4038000 + 400 * 75 = 4068000, the
    // northing that the GeoTIFF tests expect. `values` must hold 400 * 382 = 152800 cells, top row
    // first.
    std::string text = "ncols 382\nnrows 400\nxllcorner 732000\nyllcorner 4038000\ncellsize 75\nNODATA_value " + nodata
                     + "\n";
    // A row ends after each 382nd value: k = 381 gives 382 % 382 == 0 and a line break, while
    // other values are followed by a space.
    for (std::size_t k = 0; k < values.size(); ++k)
        text += shortest(values[k]) + ((k + 1) % 382 == 0 ? "\n" : " ");
    return text;
}

// The sample's catchment (1) and two zones that touch it and each other.
std::vector<double> three_zones()
{
    std::vector<double> zones = test_support::ascii_grid_values(sample_zone);
    // Only cells that are 0 in the sample's mask are given a new zone, so the catchment keeps all
    // its pixels and its figures. Zone 2 is cut from rows 150 to 259 and columns 40 to 199.
    for (int row = 0; row < 400; ++row)
        for (int column = 0; column < 382; ++column) {
            double& value = zones[static_cast<std::size_t>(row * 382 + column)];
            if (value == 0.0 && row >= 150 && row < 260 && column >= 40 && column < 200)
                value = 2.0;
            // With columns ending at 381, the sum first passes 560 at row 180, so zone 3 is a
            // triangle widening downwards from there: at row 299 it starts at column 262.
            if (value == 0.0 && row + column > 560 && row < 300)
                value = 3.0;
        }
    return zones;
}

// The CSV lines of a run without the columns the GIS masks add.
std::string first_columns(const std::string& csv, int columns = 9)
{
    // Copies character by character while counting commas in the current line. Commas are counted
    // wherever they stand, quoted or not, so the kept fields must not contain one.
    std::string kept;
    int field = 0;
    for (const char c : csv) {
        if (c == '\n') {
            kept += c;
            field = 0;
            continue;
        }
        // The comma is counted before the test below, so the one that ends the last kept field is
        // dropped with the rest. With columns = 2, "a,b,c" becomes "a,b", without a trailing
        // comma.
        if (c == ',')
            ++field;
        if (field < columns)
            kept += c;
    }
    return kept;
}

// The run on the two ASCII files is the reference, and each pair with at least one GeoTIFF must
// print the same CSV to the last character. The empty errors also require that these inputs raise
// no warning.
TEST(GdalCommandLine, GeoTiffDemGivesTheFiguresOfItsAsciiGrid)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    gdal_tool(folder, "gdal_translate -q -ot Byte -a_srs EPSG:32616 '" + sample_zone + "' zone.tif");
    const ProgramRun ascii = run(folder, {"--format", "csv", sample_dem, sample_zone});
    // The reference must have succeeded before anything is compared with it; otherwise two failed
    // runs with the same empty text would count as equal.
    ASSERT_EQ(ascii.exit_code, 0) << ascii.errors;
    for (const std::vector<std::string>& inputs : {std::vector<std::string>{"dem.tif", sample_zone},
                                                    std::vector<std::string>{"dem.tif", "zone.tif"},
                                                    std::vector<std::string>{sample_dem, "zone.tif"}}) {
        // One thread and several must give identical text, so the way rows are shared out may not
        // change the sums even in their last digit.
        for (const char* threads : {"1", "3"}) {
            const ProgramRun tif = run(folder, {"--format", "csv", "--threads", threads, inputs[0], inputs[1]});
            EXPECT_EQ(tif.exit_code, 0) << tif.errors;
            EXPECT_EQ(tif.transcript, ascii.transcript) << inputs[0] << " " << inputs[1];
            EXPECT_EQ(tif.errors, "");
        }
    }
}

// The zones go from ASCII to a Byte GeoTIFF and from there to polygons whose edges follow the
// pixel edges. Burning those polygons back on the same grid must recover the same pixels, so the
// polygon run is held to the raster run's figures.
TEST(GdalCommandLine, PolygonsOfTheZonesGiveTheFiguresOfTheRasterZones)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    folder.write("zones.asc", sample_grid_text(three_zones()));
    gdal_tool(folder, "gdal_translate -q -ot Byte -a_srs EPSG:32616 zones.asc zones.tif");
    // The last two words name the layer and its attribute. The attribute holds the pixel value and
    // is the one --zone-field asks for below, so the zone names are "1", "2" and "3" in both runs.
    gdal_tool(folder, "gdal_polygonize.py -q zones.tif -f GPKG zones.gpkg zones value");
    const ProgramRun raster = run(folder, {"--zones", "--format", "csv", "dem.tif", "zones.asc"});
    ASSERT_EQ(raster.exit_code, 0) << raster.errors;
    const ProgramRun polygons = run(folder, {"--zones", "--zone-field", "value", "--format", "csv", "--zones-out",
                                             "measured.gpkg", "dem.tif", "zones.gpkg"});
    ASSERT_EQ(polygons.exit_code, 0) << polygons.errors;
    // Just the first nine columns can be equal, since the polygon run ends its lines with two
    // more. The next check looks for those two at the end of the header line.
    EXPECT_EQ(first_columns(polygons.transcript), first_columns(raster.transcript));
    EXPECT_NE(polygons.transcript.find(",pixels_taken_by_later_features,polygon_area_m2\n"), std::string::npos);

    // The layer written back: every polygon with its zone's figures, as in the CSV.
    gdal_input::start_gdal();
    // GDAL can open a dataset only once its drivers are registered, hence the start call before
    // this one.
    const GDALDatasetUniquePtr measured(GDALDataset::Open(folder.path("measured.gpkg").string().c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(measured);
    OGRLayer* layer = measured->GetLayer(0);
    // At least three and not exactly three: polygonizing makes one polygon per connected patch of
    // pixels, so a zone in several pieces has several features, and these repeat the figures of
    // the whole zone.
    EXPECT_GE(layer->GetFeatureCount(), 3);
    for (auto& feature : *layer) {
        const std::string zone = feature->GetFieldAsString("value");
        const std::string row = zone + "," + std::to_string(feature->GetFieldAsInteger64("pixels")) + ",";
        // The line break in front ties the zone to the start of a CSV line, so zone 1 cannot match
        // the end of some longer field. The pixel count follows it as the second column, closed by
        // its comma.
        const std::size_t found = raster.transcript.find("\n" + row);
        ASSERT_NE(found, std::string::npos) << row;
        // The five figures are joined as they stand side by side in the CSV. The commas at both
        // ends keep a number from matching part of a longer one, as 5.2 would in 15.2, and the
        // shortest text makes this a comparison of full doubles.
        const std::string surfaces = "," + shortest(feature->GetFieldAsDouble("classic_m2")) + ","
                                   + shortest(feature->GetFieldAsDouble("pratt_m2")) + ","
                                   + shortest(feature->GetFieldAsDouble("dorvel_m2")) + ","
                                   + shortest(feature->GetFieldAsDouble("surface_3d_m2")) + ","
                                   + shortest(feature->GetFieldAsDouble("roughness_index_percent")) + ",";
        EXPECT_NE(raster.transcript.find(surfaces, found), std::string::npos) << zone;
    }
}

TEST(GdalCommandLine, AMaskOfTilesAndPolygonsIsReadAsTheOptionsAsk)
{
    // One GeoPackage holding the catchment as tiles and as a layer of polygons.
    const ScratchFolder folder;
    make_dem_tif(folder);
    gdal_tool(folder, "gdal_translate -q -ot Byte -a_srs EPSG:32616 '" + sample_zone + "' zone.tif");
    gdal_tool(folder, "gdal_polygonize.py -q zone.tif -f GPKG basin.gpkg basin value");
    // The tiles come first: gdal_translate creates both.gpkg, and ogr2ogr with -update then adds
    // the polygons to the existing file. The name given by -nln is the one that --layer asks for
    // below.
    gdal_tool(folder, "gdal_translate -q -of GPKG zone.tif both.gpkg");
    gdal_tool(folder, "ogr2ogr -q -update -nln basin both.gpkg basin.gpkg");

    // Without --layer the raster is taken, so the figures must be those of zone.tif. The run still
    // succeeds, but it must say which of the two it chose and how to choose the other.
    const ProgramRun tiles = run(folder, {"--format", "csv", "dem.tif", "both.gpkg"});
    ASSERT_EQ(tiles.exit_code, 0) << tiles.errors;
    EXPECT_EQ(tiles.transcript, run(folder, {"--format", "csv", "dem.tif", "zone.tif"}).transcript);
    EXPECT_NE(tiles.errors.find("both.gpkg holds a raster and layers of polygons: the mask is its raster (--layer NAME "
                                "takes a layer's polygons instead)"),
              std::string::npos)
        << tiles.errors;

    // The same --layer option is given with basin.gpkg, which holds just the polygons, so the two
    // runs differ in nothing but the tiles lying beside the layer.
    const ProgramRun layer = run(folder, {"--format", "csv", "--layer", "basin", "dem.tif", "both.gpkg"});
    ASSERT_EQ(layer.exit_code, 0) << layer.errors;
    EXPECT_EQ(layer.transcript, run(folder, {"--format", "csv", "--layer", "basin", "dem.tif", "basin.gpkg"}).transcript);
}

// Only the elevations are in feet here; the pixels stay 75 m wide. An elevation of 1000 ft has to
// enter the surface as 304.8 m, and the result must equal a run on a grid converted beforehand.
TEST(GdalCommandLine, DemInFeetGivesTheMetreFigures)
{
    const ScratchFolder folder;
    // The sample's values taken as feet; the same terrain in metres as an ASCII grid.
    make_dem_tif(folder, "dem_ft.tif");
    // This sets the unit recorded for the band and leaves the stored numbers as they are, so the
    // conversion is left to the program.
    gdal_tool(folder, "gdal_edit.py -units ft dem_ft.tif");
    std::vector<double> metres = test_support::ascii_grid_values(sample_dem);
    for (double& value : metres)
        value *= 0.3048;
    // The products are written in their shortest exact text, so the program reads back the very
    // doubles computed here. Rounded text would make the figures differ in their last digits.
    folder.write("dem_m.asc", sample_grid_text(metres));
    const ProgramRun in_metres = run(folder, {"--format", "csv", "dem_m.asc", sample_zone});
    ASSERT_EQ(in_metres.exit_code, 0) << in_metres.errors;
    const ProgramRun in_feet = run(folder, {"--format", "csv", "dem_ft.tif", sample_zone});
    EXPECT_EQ(in_feet.exit_code, 0) << in_feet.errors;
    EXPECT_EQ(in_feet.transcript, in_metres.transcript);
    EXPECT_NE(in_feet.errors.find("dem_ft.tif: elevations in feet, converted to metres by 0.3048"), std::string::npos)
        << in_feet.errors;
}

TEST(GdalCommandLine, RefusalsNameTheFileAndLeaveNoOutput)
{
    // One refusal: how to spoil the DEM, what to run and what the message must contain. An empty
    // `edit` leaves the DEM as made, and the trouble then lies in the other inputs or in an
    // option.
    struct Case {
        const char* what;
        std::string edit;          // gdal_edit.py options on the DEM, or none
        std::vector<std::string> arguments;
        std::string said;          // after "orvantis_gauge: <file>: "
    };
    // The numbers break one condition at a time. In the rotated case the upper right corner lies
    // 1000 m above the upper left one over a width of 382 * 75 = 28650 m, so the rows are tilted.
    // EPSG:2274 counts in US survey feet. For text.gpkg only the file's name is expected, since
    // the reason comes after it.
    const std::vector<Case> cases = {
        {"rotated", "-a_ulurll 732000 4068000 760650 4069000 731000 4038000", {"dem.tif", sample_zone},
         "dem.tif: has a rotated or sheared grid"},
        {"non-square", "-tr 75 80", {"dem.tif", sample_zone}, "dem.tif: has pixels that are not square (75 wide, 80 high)"},
        {"geographic", "-a_srs EPSG:4326 -tr 0.0008 0.0008", {"dem.tif", sample_zone},
         "dem.tif: is in a geographic coordinate system (WGS 84)"},
        {"feet system", "-a_srs EPSG:2274", {"dem.tif", sample_zone}, "dem.tif: has a coordinate system whose unit is"},
        {"mask off the grid", "", {"dem.tif", "shifted.tif"}, "shifted.tif: does not lie on the DEM's grid"},
        {"no such file", "", {"missing.tif", sample_zone}, "missing.tif: cannot be opened: No such file or directory"},
        {"no such mask", "", {"dem.tif", "missing.gpkg"}, "missing.gpkg: cannot be opened: No such file or directory"},
        {"complex values", "", {"complex.tif", sample_zone}, "complex.tif: band 1 holds complex values (CFloat32)"},
        {"not a dataset", "", {"dem.tif", "text.gpkg"}, "text.gpkg: "},
        {"no such layer", "", {"--layer", "roads", "dem.tif", "zone.geojson"}, "zone.geojson: has no layer roads"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, because gdal_edit.py changes dem.tif in place and an
        // output left by one case would spoil the check of the next.
        const ScratchFolder folder;
        make_dem_tif(folder);
        if (!c.edit.empty())
            gdal_tool(folder, "gdal_edit.py " + c.edit + " dem.tif");
        // The left edge moves from 732000 to 732037.5, half a pixel east. Size and pixel width
        // stay the same, so the position alone puts this mask off the DEM's grid.
        gdal_tool(folder, "gdal_translate -q -ot Byte -a_ullr 732037.5 4068000 760687.5 4038000 '" + sample_zone
                              + "' shifted.tif");
        gdal_tool(folder, "gdal_polygonize.py -q shifted.tif -f GeoJSON zone.geojson");
        folder.write("text.gpkg", "not a GeoPackage");
        gdal_tool(folder, "gdal_translate -q -ot CFloat32 dem.tif complex.tif");
        // Both outputs are asked for in every case, so that the last check can show that a refused
        // run leaves neither of them behind.
        std::vector<std::string> arguments = {"--surface-grid", "surface.tif", "--report", "report.txt"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun refused = run(folder, arguments);
        EXPECT_EQ(refused.exit_code, 1) << c.what << "\n" << refused.errors;
        EXPECT_EQ(refused.transcript, "") << c.what;
        EXPECT_NE(refused.errors.find(c.said), std::string::npos) << c.what << "\n" << refused.errors;
        EXPECT_FALSE(folder.exists("surface.tif") || folder.exists("report.txt")) << c.what;
    }
}

// A system in feet is refused when the pixel size has to come from the file, but --pixel-size
// settles it and the run goes on. The ASCII run with the same option is the reference, so the
// system's unit must not touch the elevations either.
TEST(GdalCommandLine, PixelSizeOptionMeasuresADemInFeetAndWarnsOnDisagreement)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    gdal_tool(folder, "gdal_edit.py -a_srs EPSG:2274 dem.tif");
    const ProgramRun ascii = run(folder, {"--format", "csv", "--pixel-size", "75", sample_dem, sample_zone});
    const ProgramRun tif = run(folder, {"--format", "csv", "--pixel-size", "75", "dem.tif", sample_zone});
    EXPECT_EQ(tif.exit_code, 0) << tif.errors;
    EXPECT_EQ(tif.transcript, ascii.transcript);
    // Assigning the system leaves the coordinates alone, so the file's 75 now means 75 US survey
    // feet, about 75 * 0.3048 = 22.86 m. The text stops there, so further digits may follow.
    EXPECT_NE(tif.errors.find("warning: dem.tif: --pixel-size 75 m differs from the file's pixel size of 22.86"),
              std::string::npos)
        << tif.errors;
}

TEST(GdalCommandLine, SurfaceGeoTiffHoldsTheDoublesOfTheAsciiSurfaceOnTheDemsGrid)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    const ProgramRun ascii = run(folder, {"--surface-grid", "surface.asc", sample_dem, sample_zone});
    ASSERT_EQ(ascii.exit_code, 0) << ascii.errors;
    const ProgramRun tif = run(folder, {"--surface-grid", "surface.tif", "dem.tif", sample_zone});
    ASSERT_EQ(tif.exit_code, 0) << tif.errors;
    EXPECT_EQ(tif.transcript, ascii.transcript);

    gdal_input::GdalRasterReader surface(folder.path("surface.tif").string(), {});
    const raster::RasterInfo& info = surface.info();
    // In GDAL's order: left edge, pixel width, 0, top edge, 0, and a negative height because rows
    // run downwards. The top is the DEM's 4068000.
    EXPECT_EQ(info.geotransform, (std::array<double, 6>{732000.0, 75.0, 0.0, 4068000.0, 0.0, -75.0}));
    EXPECT_NE(info.projection_wkt.find("UTM zone 16N"), std::string::npos);
    EXPECT_EQ(info.nodata, -9999.0);
    const std::vector<double> expected = test_support::ascii_grid_values(folder.path("surface.asc").string());
    std::vector<double> values(expected.size());
    for (int row = 0; row < info.rows; ++row) {
        // read_rows takes an array of row pointers and continues from the row it last reached, so
        // the rows are asked for in order, one per call. Each lands at its own place in `values`;
        // row 2, for example, starts at index 764.
        double* rows[1] = {values.data() + static_cast<std::size_t>(row) * 382};
        surface.read_rows(rows, 1);
    }
    // Compared without a tolerance: both files must hold the same doubles, no-data cells included.
    EXPECT_EQ(values, expected);

    // From an ASCII DEM: its corner and the run's pixel size.
    const ProgramRun from_ascii = run(folder, {"--pixel-size", "80", "--surface-grid", "ascii.tif", sample_dem, sample_zone});
    ASSERT_EQ(from_ascii.exit_code, 0) << from_ascii.errors;
    gdal_input::GdalRasterReader placed(folder.path("ascii.tif").string(), {});
    // An ASCII grid is placed by its lower left corner, which stays put when the pixel size
    // changes. The top edge therefore moves to 4038000 + 400 * 80 = 4070000 instead of 4068000.
    EXPECT_EQ(placed.info().geotransform, (std::array<double, 6>{732000.0, 80.0, 0.0, 4070000.0, 0.0, -80.0}));
}

// Float32 GeoTIFF grids, surface and ratio: each value the float of the
// Float64 ASCII grid's, the no-data value kept.
TEST(GdalCommandLine, Float32GridsHoldTheFloatsOfTheDoubleGrids)
{
    const ScratchFolder folder;
    const ProgramRun doubles = run(folder, {"--surface-grid", "surface.asc", "--ratio-grid", "ratio.asc", sample_dem,
                                            sample_zone});
    ASSERT_EQ(doubles.exit_code, 0) << doubles.errors;
    const ProgramRun floats = run(folder, {"--grid-type", "float32", "--surface-grid", "surface.tif", "--ratio-grid",
                                           "ratio.tif", sample_dem, sample_zone});
    ASSERT_EQ(floats.exit_code, 0) << floats.errors;
    // The grid type concerns the files written and must not reach the printed figures.
    EXPECT_EQ(floats.transcript, doubles.transcript);
    GDALAllRegister();
    for (const char* name : {"surface", "ratio"}) {
        SCOPED_TRACE(name);
        const GDALDatasetUniquePtr tif(
            GDALDataset::Open(folder.path(std::string(name) + ".tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(tif);
        GDALRasterBand* band = tif->GetRasterBand(1);
        EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
        // -9999 is a whole number that a float holds exactly, so the value can be compared as it
        // is.
        EXPECT_EQ(band->GetNoDataValue(), -9999.0);
        std::vector<float> values(400 * 382);
        // Reads the whole band, 382 wide and 400 high, in one call. The buffer has the band's own
        // type, so GDAL converts nothing and the stored floats are what gets compared.
        ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 382, 400, values.data(), 382, 400, GDT_Float32, 0, 0, nullptr),
                  CE_None);
        const std::vector<double> expected =
            test_support::ascii_grid_values(folder.path(std::string(name) + ".asc").string());
        // Checked before the loop, which uses one index for both arrays.
        ASSERT_EQ(expected.size(), values.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            ASSERT_EQ(values[k], static_cast<float>(expected[k])) << "cell " << k;
    }
}

// The same two holes are met in three ways: stopping with a message, stopping when the band is
// scaled, and being left out of the mask on request.
TEST(GdalCommandLine, NoDataStopsTheRunOrIsTakenOutside)
{
    const ScratchFolder folder;
    // Two cells of the catchment without an elevation: row 300, columns 100 and 101.
    std::vector<double> elevations = test_support::ascii_grid_values(sample_dem);
    elevations[300 * 382 + 100] = -32768.0;
    elevations[300 * 382 + 101] = -32768.0;
    folder.write("holes.asc", sample_grid_text(elevations, "-32768"));
    gdal_tool(folder, "gdal_translate -q -oo DATATYPE=Float64 -ot Float32 -a_srs EPSG:32616 -a_nodata -32768 "
                      "-co COMPRESS=DEFLATE holes.asc holes.tif");
    const ProgramRun stopped = run(folder, {"holes.tif", sample_zone});
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_NE(stopped.errors.find("holes.tif has no elevation at"), std::string::npos) << stopped.errors;
    // The message counts from 1, so index 300 is row 301 and index 100 is column 101. The centre
    // is x = 732000 + 100.5 * 75 = 739537.5 and y = 4068000 - 300.5 * 75 = 4045462.5.
    EXPECT_NE(stopped.errors.find("row 301, column 101 (its centre at x 739537.5, y 4045462.5)"), std::string::npos)
        << stopped.errors;
    // Scaled elevations hold NaN in the no-data cells: the message names the band's value.
    gdal_tool(folder, "gdal_translate -q holes.tif scaled.tif && gdal_edit.py -scale 0.5 -offset 10 scaled.tif");
    // Scale and offset are recorded beside the band and its stored numbers stay. Applied to the
    // no-data value they would give -32768 * 0.5 + 10 = -16374, so the message must show that the
    // holes were recognised by the stored value.
    const ProgramRun scaled = run(folder, {"scaled.tif", sample_zone});
    EXPECT_EQ(scaled.exit_code, 1);
    EXPECT_NE(scaled.errors.find("pixels that the surface needs (no-data value -32768), the first at row 301, "
                                 "column 101 (its centre at x 739537.5, y 4045462.5)"),
              std::string::npos)
        << scaled.errors;

    const ProgramRun outside = run(folder, {"--nodata", "outside", "--format", "json", "holes.tif", sample_zone});
    EXPECT_EQ(outside.exit_code, 0) << outside.errors;
    // The two cells and the ten around them.
    EXPECT_NE(outside.transcript.find("\"pixels\": 12791,"), std::string::npos) << outside.transcript;
    // A pixel's surface needs its neighbours, so a hole takes out the 3 x 3 block around it. Two
    // holes side by side have blocks that overlap, which makes 3 rows of 4 columns, 12 pixels and
    // not 18.
    EXPECT_NE(outside.transcript.find("\"nodata_pixels_outside\": 12\n"), std::string::npos) << outside.transcript;
    // The same as a mask without those pixels.
    std::vector<double> zone = test_support::ascii_grid_values(sample_zone);
    // The same 3 x 4 block cleared by hand: one row and one column beyond the holes on each side.
    for (int row = 299; row <= 301; ++row)
        for (int column = 99; column <= 102; ++column)
            zone[static_cast<std::size_t>(row * 382 + column)] = 0.0;
    folder.write("zone_without.asc", sample_grid_text(zone));
    const ProgramRun without = run(folder, {"--nodata", "outside", "--format", "csv", "holes.tif", "zone_without.asc"});
    const ProgramRun taken = run(folder, {"--nodata", "outside", "--format", "csv", "holes.tif", sample_zone});
    EXPECT_EQ(first_columns(taken.transcript), first_columns(without.transcript));
}

// Two squares of parcels overlap, and the later feature in the file takes the shared pixels. The
// earlier one loses them and reports how many.
TEST(GdalCommandLine, OverlapsAreReportedPerZone)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    // A closed ring along pixel edges, from index `first` to `last` inclusive in both rows and
    // columns, hence the last + 1. The first point is repeated at the end as GeoJSON requires. For
    // first = 10 the corner is x = 732750, y = 4067250.
    const auto square = [](int first, int last) {
        const auto x = [](int column) { return std::to_string(732000 + 75 * column); };
        const auto y = [](int row) { return std::to_string(4068000 - 75 * row); };
        return "[[[" + x(first) + "," + y(first) + "],[" + x(last + 1) + "," + y(first) + "],[" + x(last + 1) + ","
             + y(last + 1) + "],[" + x(first) + "," + y(last + 1) + "],[" + x(first) + "," + y(first) + "]]]";
    };
    // The name goes into the JSON as it is, so it must not contain quotes or backslashes.
    const auto feature = [](const std::string& name, const std::string& rings) {
        return R"({"type":"Feature","properties":{"name":")" + name + R"("},"geometry":{"type":"Polygon","coordinates":)"
             + rings + "}}";
    };
    // GeoJSON coordinates are otherwise taken as longitude and latitude. This member tells GDAL
    // that they are metres in the DEM's UTM zone.
    const std::string crs = R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32616"}},)";
    folder.write("parcels.geojson", R"({"type":"FeatureCollection",)" + crs + R"("features":[)" + feature("north field", square(10, 29))
                                        + "," + feature("mill", square(25, 34)) + "]}");
    const ProgramRun measured = run(folder, {"--zones", "--zone-field", "name", "--format", "json", "dem.tif",
                                             "parcels.geojson"});
    EXPECT_EQ(measured.exit_code, 0) << measured.errors;
    const std::string& json = measured.transcript;
    const std::size_t mill = json.find("\"zone\": \"mill\"");
    const std::size_t field = json.find("\"zone\": \"north field\"");
    // "mill" is listed first although it is second in the file, so the output does not follow the
    // order of the features. The searches below start at each zone's position and rely on this
    // order.
    ASSERT_TRUE(mill != std::string::npos && field != std::string::npos && mill < field) << json;
    EXPECT_NE(json.find("\"pixels\": 100,", mill), std::string::npos);
    EXPECT_NE(json.find("\"pixels_taken_by_later_features\": 0", mill), std::string::npos);
    // Indices 10 to 29 give 20 * 20 = 400 pixels and 25 to 34 give 10 * 10 = 100. They share 25 to
    // 29, that is 5 * 5 = 25, so the first parcel keeps 375 and the later one all its 100.
    EXPECT_NE(json.find("\"pixels\": 375,", field), std::string::npos);
    EXPECT_NE(json.find("\"pixels_taken_by_later_features\": 25", field), std::string::npos);
}

} // namespace
