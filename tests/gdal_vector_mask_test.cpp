// Polygons burned onto the DEM's grid, on layers made by GDAL's tools.
#include "gdal_raster.h"
#include "gdal_tools.h"
#include "gdal_vector_mask.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using gdal_input::VectorMaskReader;
using gdal_input::VectorMaskSettings;
using test_support::gdal_tool;
using test_support::ScratchFolder;

// The grid of the sample terrain.
raster::RasterInfo sample_grid()
{
    raster::RasterInfo grid;
    grid.rows = 400;
    // Columns count east and rows count south from the top left corner at 732000, 4068000, so the
    // lower edge lies at 4068000 - 400 * 75 = 4038000. The yllcorner written by make_three_zones
    // has to agree with that.
    grid.columns = 382;
    grid.has_cell_size = true;
    grid.cell_size = 75.0;
    grid.georeferenced = true;
    grid.geotransform = {732000.0, 75.0, 0.0, 4068000.0, 0.0, -75.0};
    // The same system, EPSG:32616, that the GeoPackage and most GeoJSON layers below name, so
    // their coordinates can be compared with this grid metre for metre.
    grid.projection_wkt = R"(PROJCS["WGS 84 / UTM zone 16N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-87],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","32616"]])";
    return grid;
}

// Asks for one row per call, from the top down, so a reader working in bands has to hand out its
// rows correctly across every band boundary. The result is row-major: row r, column c sits at r *
// columns + c.
std::vector<double> read_all(raster::RowReader& reader)
{
    const raster::RasterInfo& info = reader.info();
    std::vector<double> values(static_cast<std::size_t>(info.rows) * static_cast<std::size_t>(info.columns));
    for (int row = 0; row < info.rows; ++row) {
        // read_rows takes an array of row pointers; here it holds one, aimed straight at the row's
        // place in the result. With 382 columns, row 2 starts at value 764.
        double* rows[1] = {values.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(info.columns)};
        reader.read_rows(rows, 1);
    }
    return values;
}

// The sample's catchment (1) with two more zones that touch it and each
// other, as an ASCII grid; then polygonized into a GeoPackage layer "zones"
// with the field "value".
std::vector<double> make_three_zones(const ScratchFolder& folder)
{
    std::vector<double> zones = test_support::ascii_grid_values(test_support::sample_zone);
    // Six header lines of two words each, the shape that ascii_grid_values skips as 12 words.
    std::string text = "ncols 382\nnrows 400\nxllcorner 732000\nyllcorner 4038000\ncellsize 75\nNODATA_value -9999\n";
    for (int row = 0; row < 400; ++row) {
        for (int column = 0; column < 382; ++column) {
            double& value = zones[static_cast<std::size_t>(row * 382 + column)];
            // Only cells that are still 0 are changed, so the catchment keeps its 1 wherever the
            // rectangle crosses it.
            if (value == 0.0 && row >= 150 && row < 260 && column >= 40 && column < 200)
                value = 2.0;
            // A corner at the right edge with a stepped diagonal border: row 180 has only column
            // 381, row 299 starts at column 262. It cannot meet zone 2, whose largest sum is 259 +
            // 199 = 458.
            if (value == 0.0 && row + column > 560 && row < 300)
                value = 3.0;
            text += std::to_string(static_cast<int>(value)) + (column == 381 ? "\n" : " ");
        }
    }
    folder.write("zones.asc", text);
    // An ASCII grid's header names no coordinate system, so -a_srs supplies it; the polygonized
    // layer takes it over from the TIFF.
    gdal_tool(folder, "gdal_translate -q -ot Byte -a_srs EPSG:32616 zones.asc zones.tif");
    gdal_tool(folder, "gdal_polygonize.py -q zones.tif -f GPKG zones.gpkg zones value");
    return zones;
}

// A round trip: the raster zones become polygons, and burning these must give back the same value
// in every pixel, whatever the band height and the layer's coordinate system.
TEST(GdalVectorMask, PolygonizedZonesBurnBackToTheRasterZones)
{
    const ScratchFolder folder;
    const std::vector<double> zones = make_three_zones(folder);
    // Expected result when zones are off: every polygon burns as 1, whichever value it carries.
    std::vector<double> area = zones;
    for (double& value : area)
        value = value != 0.0 ? 1.0 : 0.0;
    // Polygons in degrees are reprojected onto the DEM's grid; a GeoPackage
    // layer without a system ("Undefined geographic SRS") is in the DEM's.
    gdal_tool(folder, "ogr2ogr -t_srs EPSG:4326 zones_wgs84.geojson zones.gpkg");
    // The same zones without -a_srs, which gives the layer that has to raise the notice checked at
    // the end of the loop.
    gdal_tool(folder, "gdal_translate -q -ot Byte zones.asc zones_bare.tif");
    gdal_tool(folder, "gdal_polygonize.py -q zones_bare.tif -f GPKG zones_bare.gpkg zones value");
    struct Case {
        const char* file;
        bool zones;
        int band_rows; // 37 does not divide the 400 rows
        const std::vector<double>& expected;
    };
    // Bands of 37 rows leave a last one of 400 - 10 * 37 = 30 rows, and bands of 64 a last one of
    // 16, so a short final band is covered with zones on and off.
    for (const Case& c : {Case{"zones.gpkg", true, 0, zones}, Case{"zones.gpkg", true, 37, zones},
                          Case{"zones_wgs84.geojson", true, 37, zones}, Case{"zones.gpkg", false, 64, area},
                          Case{"zones_bare.gpkg", true, 0, zones}}) {
        VectorMaskSettings settings;
        settings.zones = c.zones;
        settings.zone_field = "value";
        settings.band_rows = c.band_rows;
        // No dem.tif is written to the folder: the grid comes from sample_grid, and the name
        // serves for messages, as the refusal of an unreferenced grid below shows.
        VectorMaskReader mask(folder.path(c.file).string(), settings, "dem.tif", sample_grid());
        EXPECT_EQ(read_all(mask), c.expected) << c.file << ", bands of " << c.band_rows;
        ASSERT_EQ(mask.zones().size(), c.zones ? 3u : 1u);
        for (const gdal_input::VectorZone& zone : mask.zones()) {
            // The field values 1, 2 and 3, numbered in ascending order, get the labels 1, 2 and 3.
            // This is also why the burned labels can be compared with the raster values directly.
            EXPECT_EQ(zone.number, zone.label);
            EXPECT_FALSE(zone.is_text);
            // Polygons traced from a raster do not overlap, so no pixel may change hands, not even
            // along shared borders.
            EXPECT_EQ(zone.taken_by_later, 0);
        }
        const bool bare = std::string(c.file) == "zones_bare.gpkg";
        ASSERT_EQ(mask.notices().size(), bare ? 1u : 0u) << c.file;
        if (bare) {
            EXPECT_NE(mask.notices()[0].find("the layer has no coordinate system"), std::string::npos);
        }
    }
}

// Squares in pixel units of the sample grid: rows and columns from `first` to `last`.
std::string square(int first, int last)
{
    // Gives the left edge of a column, and y the upper edge of a row, so the far sides need last +
    // 1. For square(10, 19), x runs from 732750 to 733500 and y from 4067250 down to 4066500,
    // which covers 10 * 10 = 100 pixels.
    const auto x = [](int column) { return std::to_string(732000 + 75 * column); };
    const auto y = [](int row) { return std::to_string(4068000 - 75 * row); };
    const std::string a = "[" + x(first) + "," + y(first) + "]";
    const std::string b = "[" + x(last + 1) + "," + y(first) + "]";
    const std::string c = "[" + x(last + 1) + "," + y(last + 1) + "]";
    const std::string d = "[" + x(first) + "," + y(last + 1) + "]";
    // The first corner is repeated because a GeoJSON ring has to be closed.
    return R"({"type":"Polygon","coordinates":[[)" + a + "," + b + "," + c + "," + d + "," + a + "]]}";
}

// The properties come without their braces, the geometry as a complete JSON object.
std::string feature(const std::string& properties, const std::string& geometry)
{
    return R"({"type":"Feature","properties":{)" + properties + R"(},"geometry":)" + geometry + "}";
}

TEST(GdalVectorMask, OverlapsGoToTheLastFeatureAndAreCounted)
{
    const ScratchFolder folder;
    // Ends in a comma so that it can be put before "features". Without this member GeoJSON
    // coordinates count as degrees, not as metres of the UTM zone.
    const std::string crs = R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32616"}},)";
    folder.write("parcels.geojson",
                 R"({"type":"FeatureCollection",)" + crs + R"("features":[)"
                     + feature(R"("name":"A","code":7)", square(10, 19)) + ","
                     + feature(R"("name":"B","code":3)", square(15, 24)) + ","
                     + feature(R"("name":"A","code":7)", square(22, 23)) + ","
                     + feature(R"("name":null,"code":1)", square(30, 31)) + ","
                     + feature(R"("name":"C","code":1)", R"({"type":"Point","coordinates":[732100,4067900]})") + "]}");
    VectorMaskSettings settings;
    settings.zones = true;
    settings.zone_field = "name";
    // With bands counted from row 0, a boundary falls between rows 15 and 16, inside the overlap
    // of A and B. Its 25 pixels then come as 5 from one band and 20 from the next, and must still
    // add up.
    settings.band_rows = 16;
    VectorMaskReader mask(folder.path("parcels.geojson").string(), settings, "dem.tif", sample_grid());
    const std::vector<double> labels = read_all(mask);
    const auto at = [&](int row, int column) { return labels[static_cast<std::size_t>(row * 382 + column)]; };
    EXPECT_EQ(at(10, 10), 1.0);
    EXPECT_EQ(at(19, 19), 2.0); // taken by B
    EXPECT_EQ(at(22, 22), 1.0); // taken back by the third feature
    EXPECT_EQ(at(24, 24), 2.0);
    EXPECT_EQ(at(30, 30), 0.0); // no name: left out
    // Features 0 and 2 share the name A and form one zone; the feature with a null name and the
    // point add none.
    ASSERT_EQ(mask.zones().size(), 2u);
    EXPECT_TRUE(mask.zones()[0].is_text);
    EXPECT_EQ(mask.zones()[0].text, "A");
    // Rows and columns 15 to 19 lie in both squares: 5 * 5 = 25. The third feature later takes 2 *
    // 2 = 4 pixels from B, and these do not reduce A's count of losses.
    EXPECT_EQ(mask.zones()[0].taken_by_later, 25);
    EXPECT_EQ(mask.zones()[1].text, "B");
    EXPECT_EQ(mask.zones()[1].taken_by_later, 4);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 1.0), 100 - 25 + 4);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2.0), 100 - 4);
    EXPECT_EQ(mask.label_of_feature(0), 1);
    EXPECT_EQ(mask.label_of_feature(1), 2);
    // Label 0, the value of pixels outside, also marks a feature that was left out.
    EXPECT_EQ(mask.label_of_feature(3), 0);
    ASSERT_EQ(mask.notices().size(), 2u);
    EXPECT_NE(mask.notices()[0].find("1 feature(s) without a polygon"), std::string::npos);
    EXPECT_NE(mask.notices()[1].find("1 feature(s) without a value of name"), std::string::npos);

    // Numbers of a field, and the feature ids, in ascending order.
    settings.zone_field = "code";
    // The polygons carry the codes 7, 3, 7 and 1, so the zones are 1, 3 and 7, and feature 0 with
    // code 7 gets label 3.
    VectorMaskReader by_code(folder.path("parcels.geojson").string(), settings, "dem.tif", sample_grid());
    ASSERT_EQ(by_code.zones().size(), 3u);
    EXPECT_EQ(by_code.zones()[0].number, 1.0);
    EXPECT_EQ(by_code.zones()[2].number, 7.0);
    EXPECT_EQ(by_code.label_of_feature(0), 3);
    // Without a field each polygon feature is a zone of its own, numbered by its id from 0. The
    // two A squares are now separate and the nameless one counts, which makes four; the point
    // stays out.
    settings.zone_field.clear();
    VectorMaskReader by_id(folder.path("parcels.geojson").string(), settings, "dem.tif", sample_grid());
    ASSERT_EQ(by_id.zones().size(), 4u);
    EXPECT_EQ(by_id.zones()[3].number, 3.0);
}

// A triangle burned after a square, in the same band: its window's pixels
// outside it stay outside, whatever the square left there. Its edge runs
// between the pixel centres: 1 + 2 + ... + 10 of them are inside.
TEST(GdalVectorMask, APolygonAfterAnotherTakesOnlyItsOwnPixels)
{
    const ScratchFolder folder;
    const std::string crs = R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32616"}},)";
    // Takes the column first, unlike the (row, column) order of the pixel lookup above, and
    // accepts fractions of a pixel.
    const auto corner = [](double column, double row) {
        return "[" + std::to_string(732000 + 75 * column) + "," + std::to_string(4068000 - 75 * row) + "]";
    };
    // Both legs measure 10.25 pixels. The centre of the pixel i columns and j rows from the corner
    // is inside when i + j + 1 < 10.25, so row 60 has 10 pixels and row 69 has one. The extra
    // quarter keeps every centre off the slanted edge, where rounding could decide.
    const std::string triangle = R"({"type":"Polygon","coordinates":[[)" + corner(40, 60) + "," + corner(50.25, 60)
                               + "," + corner(40, 70.25) + "," + corner(40, 60) + "]]}";
    folder.write("shapes.geojson", R"({"type":"FeatureCollection",)" + crs + R"("features":[)"
                                       + feature(R"("name":"square")", square(60, 69)) + ","
                                       + feature(R"("name":"triangle")", triangle) + "]}");
    VectorMaskSettings settings;
    settings.zones = true;
    settings.zone_field = "name";
    // Rows 60 to 69 of both shapes fall into one band of 100 rows, while their columns stay apart,
    // so neither shape may cost the other a pixel.
    settings.band_rows = 100;
    VectorMaskReader mask(folder.path("shapes.geojson").string(), settings, "dem.tif", sample_grid());
    const std::vector<double> labels = read_all(mask);
    ASSERT_EQ(mask.zones().size(), 2u);
    EXPECT_EQ(mask.zones()[0].text, "square");
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 1.0), 100);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2.0), 55);
}

// Burning keeps GDAL's debug setting: debugging asked for still shows the
// rasterizer's messages, and the thread that burned is left as it was.
TEST(GdalVectorMask, BurningKeepsGdalsDebugSetting)
{
    const ScratchFolder folder;
    const std::string crs = R"("crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::32616"}},)";
    folder.write("shapes.geojson", R"({"type":"FeatureCollection",)" + crs + R"("features":[)"
                                       + feature(R"("name":"square")", square(60, 69)) + "]}");
    VectorMaskSettings settings;
    settings.zones = true;
    settings.zone_field = "name";
    struct Messages {
        int rasterizer = 0;
        // GDAL calls back through a plain function pointer, so this is static and finds its
        // counter through the user data given to CPLPushErrorHandlerEx.
        static void CPL_STDCALL count(CPLErr type, CPLErrorNum, const char* message)
        {
            auto* const messages = static_cast<Messages*>(CPLGetErrorHandlerUserData());
            if (type == CE_Debug && message != nullptr && std::string(message).find("Rasterizer") != std::string::npos)
                ++messages->rasterizer;
        }
    };
    for (const char* debug : {"ON", "OFF"}) {
        CPLSetConfigOption("CPL_DEBUG", debug);
        Messages messages;
        // Pushed before the reader is made, so messages from opening and from burning both arrive
        // here. It must be popped before messages goes out of scope, as GDAL keeps only its
        // address.
        CPLPushErrorHandlerEx(&Messages::count, &messages);
        VectorMaskReader mask(folder.path("shapes.geojson").string(), settings, "dem.tif", sample_grid());
        const std::vector<double> labels = read_all(mask);
        CPLPopErrorHandler();
        // Unsets the process-wide option so that later tests do not inherit it.
        CPLSetConfigOption("CPL_DEBUG", nullptr);
        EXPECT_EQ(std::count(labels.begin(), labels.end(), 1.0), 100) << debug;
        EXPECT_EQ(messages.rasterizer > 0, std::string(debug) == "ON") << debug;
        // A value left for this thread would override the process-wide option in every later GDAL
        // call on it.
        EXPECT_EQ(CPLGetThreadLocalConfigOption("CPL_DEBUG", nullptr), nullptr) << debug;
    }
}

TEST(GdalVectorMask, RefusesWhatCannotBeBurned)
{
    const ScratchFolder folder;
    folder.write("one.geojson", R"({"type":"FeatureCollection","features":[)" + feature(R"("name":"A")", square(1, 2)) + "]}");
    const std::string path = folder.path("one.geojson").string();
    // Returns the message of the InputError, or an empty text when the reader accepts its input,
    // which then fails the comparison. An exception of another type passes through and fails the
    // test.
    const auto refusal = [&](const VectorMaskSettings& settings, const raster::RasterInfo& grid,
                             const std::string& file = "one.geojson") {
        try {
            VectorMaskReader mask(folder.path(file).string(), settings, "dem.tif", grid);
        } catch (const raster::InputError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    VectorMaskSettings settings;
    settings.layer = "roads";
    EXPECT_EQ(refusal(settings, sample_grid()), path + ": has no layer roads (its layers: one)");
    // Drops the layer name as well, so that the missing field is the only thing wrong.
    settings = {};
    settings.zones = true;
    settings.zone_field = "id";
    EXPECT_EQ(refusal(settings, sample_grid()), path + ": layer one has no field id (its fields: name)");
    // Has a size but no geotransform or system. The message must name the DEM, not the vector
    // file.
    raster::RasterInfo bare;
    bare.rows = 4;
    bare.columns = 4;
    EXPECT_EQ(refusal({}, bare), "dem.tif: has no georeferencing, so polygons cannot be placed on it");
    folder.write("text.gpkg", "not a dataset");
    EXPECT_NE(refusal({}, sample_grid(), "text.gpkg").find("text.gpkg: cannot be opened as a vector dataset"),
              std::string::npos);
}

} // namespace
