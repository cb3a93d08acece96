// The GDAL raster reader on rasters made by GDAL's tools from the sample terrain.
#include "gdal_raster.h"
#include "gdal_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using gdal_input::GdalRasterReader;
using test_support::gdal_tool;
using test_support::ScratchFolder;

const std::string utm_16n = "EPSG:32616";

// The sample DEM as a tiled, compressed Float64 GeoTIFF with 64 x 32 blocks.
void make_dem_tif(const ScratchFolder& folder, const std::string& name = "dem.tif")
{
    // GDAL reads an ASCII grid of decimals as Float32 unless told otherwise.
    gdal_tool(folder, "gdal_translate -q -oo DATATYPE=Float64 -ot Float64 -a_srs " + utm_16n
                          + " -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=32 -co COMPRESS=DEFLATE '"
                          + test_support::sample_dem + "' " + name);
}

// Every value of the reader, read `step` rows at a time.
std::vector<double> read_all(raster::RowReader& reader, int step)
{
    const raster::RasterInfo& info = reader.info();
    std::vector<double> values(static_cast<std::size_t>(info.rows) * static_cast<std::size_t>(info.columns));
    for (int row = 0; row < info.rows; row += step) {
        // The last call asks only for the rows that remain: 400 rows in steps of 7 are 57 full
        // calls and one of a single row.
        const int count = std::min(step, info.rows - row);
        // The pointers lead into one flat buffer, row after row, so the result has the layout of
        // ascii_grid_values and can be compared with it directly.
        std::vector<double*> rows;
        for (int k = 0; k < count; ++k)
            rows.push_back(values.data() + static_cast<std::size_t>(row + k) * static_cast<std::size_t>(info.columns));
        reader.read_rows(rows.data(), count);
    }
    return values;
}

// The message of the InputError that `open` throws; empty when it throws none.
template <typename Open>
std::string refusal(const Open& open)
{
    // Only InputError is caught. An exception of another type leaves this function and fails the
    // test that called it.
    try {
        open();
    } catch (const raster::InputError& error) {
        return error.what();
    }
    return {};
}

TEST(GdalRaster, GeoTiffGivesTheAsciiGridsDoublesWithAnyThreadsAndChunk)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    const std::vector<double> expected = test_support::ascii_grid_values(test_support::sample_dem);
    struct Case {
        int threads;
        long long chunk_bytes; // 45 rows of 382 doubles: chunks of 32 rows, a partial last one
        int step;
    };
    // A row is 382 * 8 = 3056 bytes, so 32 MiB holds the whole grid in one chunk. Room for 45 rows
    // fits only one row of 32-row blocks, giving 12 chunks and a last one of 16 rows. Steps of 7
    // and 1 make calls end in the middle of a chunk, and 7 also makes them cross from one to the
    // next.
    for (const Case c : {Case{1, 32LL << 20, 400}, Case{3, 382 * 8 * 45, 7}, Case{8, 382 * 8 * 45, 1}}) {
        GdalRasterReader::Options options;
        options.threads = c.threads;
        options.chunk_bytes = c.chunk_bytes;
        GdalRasterReader reader(folder.path("dem.tif").string(), options);
        // Float64 and DEFLATE both keep each bit, so the doubles must be equal, whatever the
        // number of threads.
        EXPECT_EQ(read_all(reader, c.step), expected) << c.threads << " threads, steps of " << c.step;
    }
}

TEST(GdalRaster, DemInfoComesFromTheFile)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    const gdal_input::OpenedDem dem = gdal_input::open_dem(folder.path("dem.tif").string(), {});
    const raster::RasterInfo& info = dem.reader->info();
    EXPECT_EQ(info.rows, 400);
    EXPECT_EQ(info.columns, 382);
    EXPECT_TRUE(info.georeferenced);
    EXPECT_EQ(info.geotransform, (std::array<double, 6>{732000.0, 75.0, 0.0, 4068000.0, 0.0, -75.0}));
    EXPECT_EQ(info.x_min, 732000.0);
    // The lower edge follows from the geotransform: 4068000 - 400 * 75 = 4038000.
    EXPECT_EQ(info.y_min, 4038000.0);
    EXPECT_NE(info.projection_wkt.find("UTM zone 16N"), std::string::npos);
    EXPECT_TRUE(info.has_nodata);
    EXPECT_EQ(info.nodata, -9999.0);
    EXPECT_EQ(dem.pixel_size, 75.0);
    // A square pixel in metres and a band without unit, scale or offset leave nothing to report.
    EXPECT_TRUE(dem.notices.empty());
}

TEST(GdalRaster, RefusesDemsThatCannotBeMeasured)
{
    struct Case {
        const char* what;
        std::string edit; // gdal_edit.py options on the sample GeoTIFF
        int band;
        std::vector<std::string> said;
    };
    // Each edit breaks one condition. The rotated case moves the lower left corner 1000 m west of
    // the upper left one. The geographic case lies near 84.2 degrees west, inside UTM zone 16 (90
    // to 84 west), hence the suggested EPSG:32616. In the feet case, 75 US survey feet * 1200 /
    // 3937 is about 22.86 m, the size the message offers.
    const std::vector<Case> cases = {
        {"rotated", "-a_ulurll 732000 4068000 760650 4069000 731000 4038000", 1, {"rotated or sheared", "gdalwarp"}},
        {"non-square", "-tr 75 80", 1, {"not square", "75 wide, 80 high"}},
        {"geographic", "-a_srs EPSG:4326 -a_ullr -84.4 36.7 -84.082 36.3667", 1,
         {"geographic coordinate system (WGS 84)", "degrees", "gdalwarp -t_srs EPSG:32616"}},
        {"feet", "-a_srs EPSG:2274", 1, {"US survey foot", "not the metre", "--pixel-size", "22.86"}},
        {"no geotransform", "-unsetgt", 1, {"no geotransform", "--pixel-size"}},
        {"band", "", 2, {"has no band 2 (it has 1)"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, because gdal_edit.py changes the file itself and an edit
        // must not reach the next case.
        const ScratchFolder folder;
        make_dem_tif(folder);
        if (!c.edit.empty())
            gdal_tool(folder, "gdal_edit.py " + c.edit + " dem.tif");
        const std::string path = folder.path("dem.tif").string();
        gdal_input::DemSettings settings;
        settings.band = c.band;
        const std::string message = refusal([&] { gdal_input::open_dem(path, settings); });
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.what << ": " << message;
        // The fragments are looked up one by one, so the wording between them may change without
        // breaking the test.
        for (const std::string& part : c.said)
            EXPECT_NE(message.find(part), std::string::npos) << c.what << ": " << message;
    }
    // A file that GDAL does not recognise must also end in an InputError, not in another kind of
    // failure.
    const ScratchFolder folder;
    folder.write("text.tif", "not a raster\n");
    EXPECT_NE(refusal([&] { gdal_input::open_dem(folder.path("text.tif").string(), {}); }).find("cannot be opened as a raster"),
              std::string::npos);
}

TEST(GdalRaster, PixelSizeOptionGivesTheSizeAndWarnsWhenTheFileDisagrees)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    // In Tennessee, where its state plane system is true to scale.
    gdal_tool(folder, "gdal_edit.py -a_srs EPSG:2274 -a_ullr 1900000 700000 1928650 670000 dem.tif");
    // The new corners keep 75 units a pixel, 28650 / 382 and 30000 / 400, but the unit is now the
    // US survey foot. Without a pixel size such a file is refused, so the setting is what lets it
    // open.
    const std::string path = folder.path("dem.tif").string();
    struct Case {
        double pixel_size;
        bool warns;
    };
    // The first size is the file's own, 75 feet in metres, and gives no warning. The second is
    // about 0.6 percent larger and must give one.
    for (const Case c : {Case{75.0 * 1200.0 / 3937.0, false}, Case{23.0, true}}) {
        gdal_input::DemSettings settings;
        settings.pixel_size = c.pixel_size;
        const gdal_input::OpenedDem dem = gdal_input::open_dem(path, settings);
        // The given size is the one used, whether or not it agrees with the file.
        EXPECT_EQ(dem.pixel_size, c.pixel_size);
        // An assertion, because the text of the first notice is read right after it.
        ASSERT_EQ(dem.notices.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(dem.notices[0], "warning: " + path + ": --pixel-size 23 m differs from the file's pixel size of "
                                                           "22.860045720091442 m; 23 m is used");
        }
    }
}

TEST(GdalRaster, ElevationUnitFromTheBandOrTheOption)
{
    const std::vector<double> metres = test_support::ascii_grid_values(test_support::sample_dem);
    struct Case {
        const char* units; // the band's unit type
        const char* z_unit; // --z-unit, or none
        double factor;
        const char* notice; // the start of the notice after the path, or none
    };
    // A unit given as an option wins over the band's, so feet with the option m stay unconverted
    // and without a notice. An unknown unit is not refused: the values pass unchanged, with a
    // notice that says so.
    const std::vector<Case> cases = {
        {"ft", nullptr, 0.3048, "elevations in feet, converted to metres by 0.3048"},
        {"US survey foot", nullptr, 1200.0 / 3937.0, "elevations in US survey feet"},
        {"metre", nullptr, 1.0, nullptr},
        {"ft", "m", 1.0, nullptr},
        {"", "ft", 0.3048, "elevations in feet"},
        {"furlong", nullptr, 1.0, "the elevation unit \"furlong\" is neither feet nor metres"},
    };
    for (const Case& c : cases) {
        const ScratchFolder folder;
        make_dem_tif(folder);
        if (*c.units != '\0')
            gdal_tool(folder, std::string("gdal_edit.py -units '") + c.units + "' dem.tif");
        gdal_input::DemSettings settings;
        if (c.z_unit != nullptr)
            settings.z_unit = gdal_input::parse_z_unit(c.z_unit);
        const gdal_input::OpenedDem dem = gdal_input::open_dem(folder.path("dem.tif").string(), settings);
        std::vector<double> expected = metres;
        // The factor is formed first and then multiplied, as value * (1200 / 3937). Multiplying by
        // 1200 and dividing afterwards could round differently and fail the exact comparison.
        if (c.factor != 1.0)
            for (double& value : expected)
                value *= c.factor;
        EXPECT_EQ(read_all(*dem.reader, 50), expected) << c.units;
        ASSERT_EQ(dem.notices.size(), c.notice != nullptr ? 1u : 0u) << c.units;
        if (c.notice != nullptr) {
            EXPECT_NE(dem.notices[0].find(c.notice), std::string::npos) << dem.notices[0];
        }
    }
    // Only the short forms such as ft and m are understood; the full word gives an empty optional,
    // not an exception.
    EXPECT_FALSE(gdal_input::parse_z_unit("feet").has_value());

    // A band's scale and offset come first, then the unit.
    const ScratchFolder folder;
    make_dem_tif(folder);
    gdal_tool(folder, "gdal_edit.py -scale 0.5 -offset 10 -units ft dem.tif");
    const gdal_input::OpenedDem scaled = gdal_input::open_dem(folder.path("dem.tif").string(), {});
    std::vector<double> expected = metres;
    // The first cell, 399.5, becomes (399.5 * 0.5 + 10) * 0.3048 = 63.9318. Converting the unit
    // before adding the offset would give another result.
    for (double& value : expected)
        value = (value * 0.5 + 10.0) * 0.3048;
    EXPECT_EQ(read_all(*scaled.reader, 400), expected);
    // One notice for the unit and one for scale and offset, in that order, so the second is the
    // one examined below.
    ASSERT_EQ(scaled.notices.size(), 2u);
    EXPECT_NE(scaled.notices[1].find("the band's scale 0.5 and offset 10 are applied"), std::string::npos);
}

TEST(GdalRaster, NoDataCellsStayForTheAnalysisOrBecomeNanWhenConverted)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    gdal_tool(folder, "gdal_edit.py -a_nodata 399.5 dem.tif"); // the value of the first cell
    const std::string path = folder.path("dem.tif").string();
    const gdal_input::OpenedDem dem = gdal_input::open_dem(path, {});
    EXPECT_TRUE(dem.reader->info().has_nodata);
    EXPECT_EQ(dem.reader->info().nodata, 399.5);
    // Without conversion the marker stays in the data as it is, and the info names it, so whoever
    // uses the rows has to test for it.
    EXPECT_EQ(read_all(*dem.reader, 400)[0], 399.5);

    gdal_input::DemSettings feet;
    feet.z_unit = gdal_input::parse_z_unit("ft");
    const gdal_input::OpenedDem converted = gdal_input::open_dem(path, feet);
    // After conversion no cell equals 399.5 as a marker any more, so the info must not announce
    // one; NaN in the data takes its place.
    EXPECT_FALSE(converted.reader->info().has_nodata);
    const std::vector<double> values = read_all(*converted.reader, 400);
    EXPECT_TRUE(std::isnan(values[0]));
    // The neighbouring cell is ordinary data and is converted as usual.
    EXPECT_EQ(values[1], 389.2 * 0.3048);
}

TEST(GdalRaster, MaskOnTheDemsGridWithNoDataOutside)
{
    const ScratchFolder folder;
    make_dem_tif(folder);
    const gdal_input::OpenedDem dem = gdal_input::open_dem(folder.path("dem.tif").string(), {});
    const std::vector<double> zone = test_support::ascii_grid_values(test_support::sample_zone);
    struct Case {
        const char* what;
        std::string make; // gdal_translate options from the sample mask
        std::string edit; // then gdal_edit.py options, or none
        std::vector<std::string> said; // the refusal, or none
    };
    // The second case is shifted by 0.05 m, and 0.05 / 75 is about 0.0007 of a pixel, within the
    // tolerance. The third is shifted by 37.5 m, half a pixel, and is refused with both
    // geotransforms in the message. A mask without a geotransform has only its size to compare,
    // and is accepted when that matches.
    const std::vector<Case> cases = {
        {"same grid", "", "", {}},
        {"within a thousandth of a pixel", "", "-a_ullr 732000.05 4068000 760650.05 4038000", {}},
        {"half a pixel off", "", "-a_ullr 732037.5 4068000 760687.5 4038000",
         {"does not lie on the DEM's grid", "732037.5 75 0 4068000 0 -75", "732000 75 0 4068000 0 -75"}},
        {"smaller", "-srcwin 0 0 300 400", "", {"has 400 rows and 300 columns", "has 400 and 382"}},
        {"not georeferenced", "", "-unsetgt", {}},
    };
    for (const Case& c : cases) {
        // Writes zone.tif anew for each case, which also removes the edit of the case before.
        gdal_tool(folder, "gdal_translate -q -ot Byte -a_srs " + utm_16n + " " + c.make + " '" + test_support::sample_zone
                              + "' zone.tif");
        if (!c.edit.empty())
            gdal_tool(folder, "gdal_edit.py " + c.edit + " zone.tif");
        const std::string path = folder.path("zone.tif").string();
        // Opens the mask only to learn whether it is refused. The reader is dropped, so an
        // accepted mask is opened again below for its values.
        const std::string message = refusal(
            [&] { gdal_input::open_raster_mask(path, 1, "dem.tif", dem.reader->info(), 1); });
        // Comparing with an empty string, rather than testing for one, prints the unexpected
        // message when an accepted case is refused.
        if (c.said.empty()) {
            EXPECT_EQ(message, "") << c.what;
            const auto mask = gdal_input::open_raster_mask(path, 1, "dem.tif", dem.reader->info(), 1);
            EXPECT_EQ(read_all(*mask, 64), zone) << c.what;
        }
        for (const std::string& part : c.said)
            EXPECT_NE(message.find(part), std::string::npos) << c.what << ": " << message;
    }
    // The mask's no-data value is outside every zone.
    gdal_tool(folder, "gdal_translate -q -ot Byte -a_nodata 1 '" + test_support::sample_zone + "' zone.tif");
    const auto mask = gdal_input::open_raster_mask(folder.path("zone.tif").string(), 1, "dem.tif", dem.reader->info(), 2);
    // The reader has already replaced the no-data cells by 0, so no marker remains to be
    // announced.
    EXPECT_FALSE(mask->info().has_nodata);
    // The zone's pixels, all 1, are now no-data and read as 0, and the others were 0 before, so
    // the whole mask is zero.
    EXPECT_EQ(read_all(*mask, 400), std::vector<double>(zone.size(), 0.0));
}

} // namespace
