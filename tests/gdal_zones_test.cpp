// Zones through the real program, on masks that GIS tools write: the area
// of value 1 alone, zones keyed by exact whole values, zones on the image's
// border, and zones that keep their place in every output when they have no
// pixel.
#include "command_line_run.h"
#include "gdal_raster.h"
#include "gdal_tools.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using test_support::gdal_tool;
using test_support::ProgramRun;
using test_support::ScratchFolder;

const std::string& sample_dem = test_support::sample_dem;

ProgramRun run(const ScratchFolder& folder, const std::vector<std::string>& arguments)
{
    return test_support::run_command_line(folder, arguments);
}

// An ASCII grid of the sample's size and corner whose cells hold `value_at(row, column)`.
template <typename ValueAt>
std::string sample_grid(ValueAt value_at)
{
    // With 400 rows of 75 m above yllcorner 4038000, the top edge lies at 4068000, and 382 columns
    // put the east edge at 760650. The polygon helpers and the expected error texts further down
    // rest on these same figures. The first line written is row 0, the northernmost.
    std::string text = "ncols 382\nnrows 400\nxllcorner 732000\nyllcorner 4038000\ncellsize 75\nNODATA_value -9999\n";
    for (int row = 0; row < 400; ++row) {
        // The separator goes before each value but the first, so no line ends in a blank. Wrapping
        // the result in std::string lets `value_at` return either a string or a plain character
        // pointer.
        for (int column = 0; column < 382; ++column)
            text += (column > 0 ? " " : "") + std::string(value_at(row, column));
        text += '\n';
    }
    return text;
}

// Parcels of 30 x 30 pixels: 1, then values whose low byte or integer part is 1.
const char* parcel_value(int row, int column)
{
    // Columns below 30 must leave here: C++ division truncates towards zero, so column 0 would
    // give parcel -30 / 40 = 0 and remainder -30, which passes the test below 30 and would turn
    // the western margin into more pixels of value 1.
    if (row < 100 || row >= 130 || column < 30)
        return "0";
    // Kept as text so that the grid holds exactly these digits. 257 is 256 + 1, 513 is 2 * 256 + 1
    // and -255 is -256 + 1, so a cast to a byte would make each of them 1, as truncation would
    // 1.5.
    static const char* const values[] = {"1", "257", "513", "-255", "1.5"};
    // Parcels start every 40 columns and are 30 wide, which leaves 10 columns of 0 between them.
    // Column 190 gives 160 / 40 = 4, the parcel of 1.5, which runs to column 219; from column 230
    // on the index is 5 or more and the cell is 0.
    const int parcel = (column - 30) / 40;
    return parcel < 5 && (column - 30) % 40 < 30 ? values[parcel] : "0";
}

TEST(Zones, WithoutZonesTheAreaIsThePixelsOfValueOneInEveryMaskFormat)
{
    const ScratchFolder folder;
    folder.write("parcels.asc", sample_grid(parcel_value));
    // The reference mask keeps the first parcel and turns the other four to 0. The comparison goes
    // through std::string because two character pointers would be compared by address.
    folder.write("one.asc", sample_grid([](int row, int column) {
                     return std::string(parcel_value(row, column)) == "1" ? "1" : "0";
                 }));
    // Float32 holds all five parcel values exactly, so the GeoTIFF differs from the ASCII grid in
    // format and not in content.
    gdal_tool(folder, "gdal_translate -q -ot Float32 -a_srs EPSG:32616 parcels.asc parcels.tif");
    const ProgramRun one = run(folder, {"--format", "csv", sample_dem, "one.asc"});
    ASSERT_EQ(one.exit_code, 0) << one.errors;
    // One parcel is 30 x 30 = 900 pixels. The newline in front ties the match to the start of a
    // row, so that a 1 ending some other field cannot satisfy it.
    EXPECT_NE(one.transcript.find("\n1,900,"), std::string::npos) << one.transcript;
    for (const char* mask : {"parcels.asc", "parcels.tif"}) {
        const ProgramRun parcels = run(folder, {"--format", "csv", sample_dem, mask});
        EXPECT_EQ(parcels.exit_code, 0) << mask << "\n" << parcels.errors;
        // Comparing the whole output covers the measured figures as well as the count: one pixel
        // of 257 or 1.5 taken for a 1 would change it.
        EXPECT_EQ(parcels.transcript, one.transcript) << mask;
    }
}

} // namespace

namespace {

TEST(Zones, ValuesThatAreNoWholeNumberAreInNoZoneAndSaidOnce)
{
    // The parcel of 1.5: 30 x 30 pixels from row 100, column 190 (counted from 0).
    const ScratchFolder folder;
    folder.write("parcels.asc", sample_grid(parcel_value));
    gdal_tool(folder, "gdal_translate -q -ot Float32 parcels.asc parcels.tif");
    // The path is in single quotes because the command is a shell line; in the argument lists for
    // `run` it stands bare.
    gdal_tool(folder, "gdal_translate -q '" + sample_dem + "' dem.tif");
    // The message counts rows and columns from 1, so the parcel's first pixel at indices 100 and
    // 190 is reported as row 101, column 191.
    const std::string said = "has 900 pixels whose values are no whole number, the first 1.5 at row 101, column 191: "
                             "they are in no zone (--zones takes whole numbers as zones)";
    struct Case {
        std::vector<std::string> inputs;
        std::vector<std::string> options;
        std::string said;
    };
    // The window starts at row 90 and has 30 rows of full width, so it meets the parcel in rows
    // 100 to 119: 20 x 30 = 600 pixels. The position stays that of the whole image, row 101 and
    // not row 11 of the window.
    const std::vector<Case> cases = {
        {{sample_dem, "parcels.asc"}, {}, "the mask parcels.asc " + said},
        // Read at the rows' places, each thread its own rows with the halo read again.
        {{"dem.tif", "parcels.tif"}, {}, "the mask parcels.tif " + said},
        {{"dem.tif", "parcels.tif"}, {"--window", "90", "0", "30", "382"},
         "the mask parcels.tif has 600 pixels whose values are no whole number, the first 1.5 at row 101, column 191"},
    };
    // The expected sentence is the same for one thread and for eight, so the counts of the threads
    // must add up to the total without counting a halo row twice, and the first pixel must be the
    // first of the image, not of whichever thread finishes first.
    for (const Case& c : cases)
        for (const char* threads : {"1", "8"}) {
            // A window's partial results, for merge, say it of the window's pixels.
            std::vector<std::string> arguments = {"--zones", "--threads", threads, "--format",
                                                  c.options.empty() ? "csv" : "partial"};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
            SCOPED_TRACE(c.inputs.back() + " --threads " + threads);
            const ProgramRun measured = run(folder, arguments);
            ASSERT_EQ(measured.exit_code, 0) << measured.errors;
            EXPECT_NE(measured.errors.find("orvantis_gauge: warning: " + c.said), std::string::npos) << measured.errors;
            // A zone's row starts with its key, so this shows that 1.5 did not become a zone of
            // its own.
            EXPECT_EQ(measured.transcript.find("\n1.5,"), std::string::npos);
        }
    // Without --zones the area is the pixels of 1: nothing to say of the others.
    const ProgramRun area = run(folder, {"--format", "csv", sample_dem, "parcels.asc"});
    ASSERT_EQ(area.exit_code, 0) << area.errors;
    EXPECT_EQ(area.errors.find("no whole number"), std::string::npos) << area.errors;
}

TEST(Zones, ZonesOnTheImageBorderAreCountedWarnedOfAndTakenOutWithBorderOutside)
{
    const ScratchFolder folder;
    // Zone 1: a strip of ten columns along the west edge; zone 2 inside.
    const auto strip = [](bool border_outside) {
        // The flag is captured by value because the returned lambda outlives the call to `strip`
        // that holds the parameter.
        return [border_outside](int row, int column) -> const char* {
            const bool border = row == 0 || row == 399 || column == 0 || column == 381;
            if (border_outside && border)
                return "0";
            // Ten columns of 400 rows make the 4000 pixels expected of zone 1. Zone 2 below is 100
            // x 100 = 10000 pixels, well away from the border.
            if (column < 10)
                return "1";
            return row >= 100 && row < 200 && column >= 100 && column < 200 ? "2" : "0";
        };
    };
    folder.write("strip.asc", sample_grid(strip(false)));
    folder.write("strip_inside.asc", sample_grid(strip(true)));
    const ProgramRun inside = run(folder, {"--zones", "--format", "csv", sample_dem, "strip.asc"});
    EXPECT_EQ(inside.exit_code, 0) << inside.errors;
    EXPECT_NE(inside.transcript.find("\n1,4000,"), std::string::npos) << inside.transcript;
    // The last field counts the zone's border pixels. Zone 1 has all 400 of column 0 and, in the
    // top and bottom rows, columns 1 to 9: 400 + 9 + 9 = 418. Matching on into the next line shows
    // that the figure belongs to zone 1.
    EXPECT_NE(inside.transcript.find(",418\n2,10000,"), std::string::npos) << inside.transcript;
    EXPECT_EQ(inside.transcript.substr(inside.transcript.size() - 3), ",0\n");
    // The whole error output is compared, so zone 2, with 0 border pixels, must raise no warning.
    EXPECT_EQ(inside.errors, "orvantis_gauge: warning: zone 1 (418 pixels) on the image's outermost rows and columns, "
                             "whose pixels have no three-dimensional surface: the roughness index comes out too low "
                             "there (--border outside takes those pixels out)\n");

    // The reference result comes from a mask already cleared along the border and a run without
    // --border, so it does not depend on the option under test.
    const ProgramRun expected = run(folder, {"--zones", "--format", "json", sample_dem, "strip_inside.asc"});
    ASSERT_EQ(expected.exit_code, 0) << expected.errors;
    // With strip.asc the option has border pixels to take out; with strip_inside.asc there are
    // none left, and the result must stay as it is.
    for (const std::string& mask : {std::string("strip.asc"), std::string("strip_inside.asc")}) {
        const ProgramRun outside =
            run(folder, {"--zones", "--border", "outside", "--format", "json", sample_dem, mask});
        EXPECT_EQ(outside.exit_code, 0) << outside.errors;
        EXPECT_EQ(outside.errors, "") << mask;
        // The text before "lines" is left out of the comparison, so differences between the runs
        // there do not count.
        const auto zones_of = [](const std::string& json) { return json.substr(json.find("\"lines\"")); };
        EXPECT_EQ(zones_of(outside.transcript), zones_of(expected.transcript)) << mask;
    }
    // 4000 - 418 = 3582, which is also 9 columns of 398 rows.
    EXPECT_NE(expected.transcript.find("\"pixels\": 3582,"), std::string::npos) << expected.transcript;
}

} // namespace

namespace {

// A polygon over the pixels of columns c0 to c0 + w - 1 and rows r0 to
// r0 + h - 1 of the sample's grid (its edges on the pixels' edges), as GeoJSON coordinates.
std::string pixel_box(int c0, int r0, int w, int h)
{
    const auto x = [](int c) { return std::to_string(732000 + 75 * c); };
    // Rows run south from the top edge, so y falls as the row grows: row 100 starts at 4068000 -
    // 7500 = 4060500.
    const auto y = [](int r) { return std::to_string(4068000 - 75 * r); };
    // The ring ends on the corner it began with, as GeoJSON requires of a polygon. Only the ring
    // is built here; `feature` adds the brackets of the list of rings.
    return "[[" + x(c0) + ", " + y(r0) + "], [" + x(c0 + w) + ", " + y(r0) + "], [" + x(c0 + w) + ", " + y(r0 + h)
         + "], [" + x(c0) + ", " + y(r0 + h) + "], [" + x(c0) + ", " + y(r0) + "]]";
}

std::string feature(const std::string& id, const std::string& ring)
{
    // The id is pasted in as bare digits, so it becomes a JSON number and never passes through a
    // double on the test's side.
    return "{\"type\": \"Feature\", \"properties\": {\"parcel\": " + id
         + "}, \"geometry\": {\"type\": \"Polygon\", \"coordinates\": [" + ring + "]}}";
}

TEST(Zones, EveryFeaturesZoneAppearsKeyedByItsExactValue)
{
    const ScratchFolder folder;
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 '" + sample_dem + "' dem.tif");
    // The order of this list carries meaning, since a later feature takes the pixels it shares
    // with an earlier one. 2^53 + 1 is the first positive whole number a double cannot hold: keyed
    // by doubles, the first two features would fall into one zone of 200 pixels.
    const std::vector<std::string> features = {
        feature("9007199254740992", pixel_box(100, 100, 10, 10)), // 2^53
        feature("9007199254740993", pixel_box(150, 100, 10, 10)), // 2^53 + 1
        // Smaller than a pixel, around a pixel's corner: no centre inside.
        feature("1234567890123456789", "[[747005, 4053005], [746995, 4053005], [746995, 4052995], [747005, 4052995], "
                                       "[747005, 4053005]]"),
        feature("5", "[[800000, 4050000], [801000, 4050000], [801000, 4051000], [800000, 4050000]]"), // off the DEM
        feature("7", pixel_box(200, 200, 4, 4)), // covered by the next
        feature("8", pixel_box(199, 199, 6, 6)),
        feature("9", pixel_box(105, 100, 10, 10)), // takes half of 2^53's pixels ...
        feature("9007199254740992", pixel_box(105, 100, 5, 10)), // ... which 2^53 takes back
    };
    std::string layer = "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": {\"name\": "
                        "\"urn:ogc:def:crs:EPSG::32616\"}}, \"features\": [";
    for (std::size_t k = 0; k < features.size(); ++k)
        layer += (k > 0 ? ", " : "") + features[k];
    folder.write("parcels.geojson", layer + "]}\n");
    // The expectations below need the features in the same order in the GeoPackage as in the list.
    gdal_tool(folder, "ogr2ogr -q parcels.gpkg parcels.geojson");

    const ProgramRun csv = run(folder, {"--zones", "--zone-field", "parcel", "--format", "csv", "dem.tif", "parcels.gpkg"});
    ASSERT_EQ(csv.exit_code, 0) << csv.errors;
    // zone, pixels, the pixels the zone's polygons lost to other zones; no figures without a pixel.
    const std::vector<std::string> expected = {
        "5,0,0,0,,,,,,0,",
        "7,0,0,0,,,,,,0,",
        "8,36,",
        "9,50,",
        "9007199254740992,100,",
        "9007199254740993,100,",
        "1234567890123456789,0,0,0,,,,,,0,",
    };
    std::vector<std::string> lines;
    // Starts behind the header line. The newline that ends the last row brings `at` to the size of
    // the text and ends the loop.
    for (std::size_t at = csv.transcript.find('\n') + 1; at < csv.transcript.size();) {
        const std::size_t end = csv.transcript.find('\n', at);
        lines.push_back(csv.transcript.substr(at, end - at));
        at = end + 1;
    }
    // Fatal on purpose: the loops below index `expected` and `ends` by line number. The rows are
    // expected in numeric order; sorted as text, 1234567890123456789 would come first.
    ASSERT_EQ(lines.size(), expected.size()) << csv.transcript;
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].rfind(expected[k], 0), 0u) << lines[k];
    // The last two fields: the pixels taken, the area of the zone's polygons (m2).
    const std::vector<std::string> ends = {",0,500000", ",16,90000", ",0,202500", ",50,562500", ",0,843750",
                                           ",0,562500", ",0,100"};
    // The smaller of the two lengths keeps the start from falling below zero, so a line that is
    // too short fails the comparison instead of throwing.
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].substr(lines[k].size() - std::min(lines[k].size(), ends[k].size())), ends[k]) << lines[k];
    // The three are 5 (off the DEM), 7 (covered by 8) and 1234567890123456789 (no pixel centre
    // inside).
    EXPECT_NE(csv.errors.find("parcels.gpkg: 3 zone(s) without a pixel"), std::string::npos) << csv.errors;

    // The layer written back: each feature with its zone's counts, its own area, no figures without a pixel.
    const ProgramRun written = run(folder, {"--zones", "--zone-field", "parcel", "--zones-out", "measured.gpkg", "dem.tif",
                                            "parcels.gpkg"});
    ASSERT_EQ(written.exit_code, 0) << written.errors;
    // Has to come before Open, which can read a file only once GDAL's drivers are registered in
    // this process.
    gdal_input::start_gdal();
    const GDALDatasetUniquePtr measured(GDALDataset::Open(folder.path("measured.gpkg").string().c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(measured);
    // Keyed by the parcel's text, so the two features of 2^53 share one entry; the rows checked
    // below belong to parcels with a single feature.
    std::map<std::string, std::string> rows;
    for (auto& feature : *measured->GetLayer(0)) {
        std::string row;
        // Joining the fields in a fixed order lets one comparison cover them all. A null is
        // spelled out, so that a missing figure cannot pass for 0.
        for (const char* field : {"pixels", "perimeter_pixels", "interior_pixels", "border_pixels",
                                  "pixels_taken_by_later_features", "nodata_pixels_outside", "classic_m2",
                                  "polygon_area_m2"})
            row += (row.empty() ? "" : ",")
                 + (feature->IsFieldSetAndNotNull(feature->GetFieldIndex(field)) ? std::string(feature->GetFieldAsString(field))
                                                                                 : std::string("null"));
        rows[feature->GetFieldAsString("parcel")] = row;
    }
    EXPECT_EQ(rows["7"], "0,0,0,0,16,0,null,90000");
    // What is left of zone 9 is 5 columns by 10 rows: 2 * 5 + 2 * 10 - 4 = 26 pixels on its
    // perimeter, 3 * 8 = 24 inside, and 50 * 5625 = 281250 m2.
    EXPECT_EQ(rows["9"], "50,26,24,0,50,0,281250,562500");

    const ProgramRun json = run(folder, {"--zones", "--zone-field", "parcel", "--format", "json", "dem.tif", "parcels.gpkg"});
    EXPECT_NE(json.transcript.find("\"zone\": 9007199254740993,"), std::string::npos);
    EXPECT_NE(json.transcript.find("\"zone\": 1234567890123456789,\n      \"pixels\": 0,"), std::string::npos);
    EXPECT_NE(json.transcript.find("\"classic_m2\": null,"), std::string::npos);
    const ProgramRun text = run(folder, {"--zones", "--zone-field", "parcel", "dem.tif", "parcels.gpkg"});
    EXPECT_NE(text.transcript.find("\tZone 5 :\n\n\tno pixel \n"), std::string::npos) << text.transcript;

    // Polygons that all miss the DEM: said, with both extents.
    folder.write("off.geojson", "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": "
                                "{\"name\": \"urn:ogc:def:crs:EPSG::32616\"}}, \"features\": [" + features[3] + "]}\n");
    const ProgramRun off = run(folder, {"--zones", "dem.tif", "off.geojson"});
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_NE(off.errors.find("off.geojson: no polygon of the layer off covers the centre of a pixel of the DEM "
                              "dem.tif: its polygons lie within 800000 4050000 to 801000 4051000, the DEM within "
                              "732000 4038000 to 760650 4068000"),
              std::string::npos)
        << off.errors;
}

TEST(Zones, PolygonAreaOfAZoneIsTheCorrectlyRoundedSumOfItsFeaturesInAnyOrder)
{
    const ScratchFolder folder;
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 '" + sample_dem + "' dem.tif");
    // Zone 2: a square of 2^54 m2 far from the DEM and three of 1 m2. Their
    // exact total, 2^54 + 3, rounds to 2^54 + 4; added one after the other
    // from the large one, each 1 m2 is lost in the rounding.
    const std::string big = "[[-134217728, -134217728], [0, -134217728], [0, 0], [-134217728, 0], [-134217728, -134217728]]";
    // Square `at` has its lower left corner at -10 * at on both axes and sides of 1 m: unit(1)
    // spans -10 to -9. Whole coordinates keep its area exact.
    const auto unit = [](int at) {
        const std::string a = std::to_string(-10 * at), b = std::to_string(-10 * at + 1);
        return "[[" + a + ", " + a + "], [" + b + ", " + a + "], [" + b + ", " + b + "], [" + a + ", " + b + "], [" + a
             + ", " + a + "]]";
    };
    // Plain addition would pass the second order, where 1 + 1 + 1 = 3 is still exact when the
    // large square comes, and give 2^54 in the other two. Doubles just above 2^54 lie 4 apart, so
    // 2^54 + 1 falls back to 2^54.
    const std::vector<std::vector<std::string>> orders = {
        {feature("2", big), feature("2", unit(1)), feature("2", unit(2)), feature("2", unit(3))},
        {feature("2", unit(1)), feature("2", unit(2)), feature("2", unit(3)), feature("2", big)},
        {feature("2", unit(1)), feature("2", big), feature("2", unit(2)), feature("2", unit(3))},
    };
    for (const std::vector<std::string>& order : orders) {
        // Zone 1 lies on the DEM because a run whose polygons cover no pixel centre at all stops
        // with exit code 1.
        std::string layer = "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": "
                            "{\"name\": \"urn:ogc:def:crs:EPSG::32616\"}}, \"features\": ["
                          + feature("1", pixel_box(100, 100, 10, 10));
        for (const std::string& f : order)
            layer += ", " + f;
        folder.write("parcels.geojson", layer + "]}\n");
        const ProgramRun csv =
            run(folder, {"--zones", "--zone-field", "parcel", "--format", "csv", "dem.tif", "parcels.geojson"});
        ASSERT_EQ(csv.exit_code, 0) << csv.errors;
        // 18014398509481988 is 2^54 + 4. The newline after it makes sure that no further digits
        // follow.
        EXPECT_NE(csv.transcript.find("\n2,0,0,0,,,,,,0,0,18014398509481988\n"), std::string::npos) << csv.transcript;
    }
}

// The number after `"name": ` in a JSON text; NaN when it is not there.
double json_figure(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = json.find(key);
    // Takes the first match, so it suits outputs with a single zone. A null reads as 0, since
    // strtod finds no number there, while the NaN of a missing name fails any EXPECT_NEAR.
    return at == std::string::npos ? std::nan("") : std::strtod(json.c_str() + at + key.size(), nullptr);
}

TEST(Zones, PolygonAreaIsInSquareMetresOfTheRunsPixelsWhateverTheDemsUnits)
{
    const ScratchFolder folder;
    // The sample's catchment as a polygon (12803 pixels of 75 m: 72016875 m2), on the DEM in metres, in US
    // feet and in Web Mercator (whose 90 m are about 72 m on the ground there).
    gdal_tool(folder, "gdal_translate -q -oo DATATYPE=Float64 -a_srs EPSG:32616 '" + sample_dem + "' dem.tif");
    gdal_tool(folder, "gdal_translate -q -ot Byte -a_srs EPSG:32616 '" + test_support::sample_zone + "' zone.tif");
    // Polygonizing yields polygons for the other values of the raster too; the filter keeps those
    // of value 1, the catchment.
    gdal_tool(folder, "gdal_polygonize.py -q zone.tif -f GPKG all.gpkg basin value && ogr2ogr -q -where 'value=1' "
                      "basin.gpkg all.gpkg");
    gdal_tool(folder, "gdalwarp -q -t_srs EPSG:2274 -tr 246 246 dem.tif feet.tif");
    gdal_tool(folder, "gdalwarp -q -t_srs EPSG:3857 -tr 90 90 dem.tif mercator.tif");
    struct Case {
        std::string dem;
        std::string pixel_size; // --pixel-size, or none
        double area;            // polygon_area_m2, to within `within` of it
        double within;
    };
    // Doubling the pixel side from 75 to 150 m multiplies the area by 4. The Mercator case has the
    // widest tolerance because 72 m is a rounded ground size and the projection's scale changes
    // with latitude.
    const std::vector<Case> cases = {
        {"dem.tif", "", 72016875, 0},
        {"dem.tif", "150", 4 * 72016875.0, 0}, // the pixels' size on the ground, as the surfaces take it
        {"feet.tif", "74.98094996189994", 72016875, 0.001}, // 246 US ft
        {"mercator.tif", "72", 72016875, 0.01},
    };
    for (const Case& c : cases) {
        // The same output name serves all the cases, so each run has to replace the layer left by
        // the one before.
        std::vector<std::string> arguments = {"--format", "json", "--zones-out", "measured.gpkg", c.dem, "basin.gpkg"};
        if (!c.pixel_size.empty())
            arguments.insert(arguments.begin(), {"--pixel-size", c.pixel_size});
        const ProgramRun json = run(folder, arguments);
        ASSERT_EQ(json.exit_code, 0) << c.dem << "\n" << json.errors;
        const double area = json_figure(json.transcript, "polygon_area_m2");
        // `within` is a fraction of the expected area, and 0 asks for exact equality.
        EXPECT_NEAR(area, c.area, c.within * c.area) << c.dem << " " << c.pixel_size;
        // In the same m2 as the pixels' surfaces.
        const double classic = json_figure(json.transcript, "classic_m2");
        // On the two warped grids the pixels whose centres are inside only approximate the
        // polygon's outline, hence the 0.2 percent.
        EXPECT_NEAR(area, classic, 0.002 * classic) << c.dem << " " << c.pixel_size;

        gdal_input::start_gdal();
        const GDALDatasetUniquePtr measured(
            GDALDataset::Open(folder.path("measured.gpkg").string().c_str(), GDAL_OF_VECTOR));
        ASSERT_TRUE(measured);
        double layer_area = 0.0;
        // Adds up all the features, since the filter on value 1 may leave more than one polygon;
        // their own areas must make up the zone's figure.
        for (auto& feature : *measured->GetLayer(0))
            layer_area += feature->GetFieldAsDouble("polygon_area_m2");
        EXPECT_NEAR(layer_area, area, 1e-9 * area) << c.dem << " " << c.pixel_size;
    }
}

} // namespace

namespace {

TEST(Zones, AZonesLayerOfNoSystemIsWrittenInPlaneCoordinatesOfNoSystem)
{
    // The sample's DEM has no .prj, the parcels' layer no system: their coordinates are metres of no known system.
    const ScratchFolder folder;
    const auto x = [](int column) { return std::to_string(732000 + 75 * column); };
    const auto y = [](int row) { return std::to_string(4068000 - 75 * row); };
    // The polygon is quoted because its text contains commas, which would otherwise split it into
    // several CSV fields.
    folder.write("parcels.csv", "WKT,name\n\"POLYGON ((" + x(10) + " " + y(10) + ", " + x(20) + " " + y(10) + ", " + x(20)
                                    + " " + y(20) + ", " + x(10) + " " + y(20) + ", " + x(10) + " " + y(10) + "))\",A\n");
    // The first option turns the WKT column into the geometry, and the second drops the column
    // itself, leaving `name` as the attribute.
    gdal_tool(folder, "ogr2ogr -q -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nln parcels parcels.gpkg parcels.csv");
    const ProgramRun written = run(folder, {"--zones", "--zone-field", "name", "--zones-out", "measured.gpkg",
                                            sample_dem, "parcels.gpkg"});
    ASSERT_EQ(written.exit_code, 0) << written.errors;
    gdal_input::start_gdal();
    const GDALDatasetUniquePtr measured(GDALDataset::Open(folder.path("measured.gpkg").string().c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(measured);
    const OGRSpatialReference* system = measured->GetLayer(0)->GetSpatialRef();
    // Fatal because the pointer is used in the next lines. It belongs to the layer, so `measured`
    // must stay open until the checks are done.
    ASSERT_NE(system, nullptr);
    // A geographic system here would make readers take these metres for degrees.
    EXPECT_FALSE(system->IsGeographic());
    EXPECT_TRUE(system->IsLocal());
    EXPECT_STREQ(system->GetName(), "Undefined Cartesian SRS");
}

TEST(Zones, Int64RasterZonesAreExactOrRefused)
{
    const ScratchFolder folder;
    // Both branches of np.where are np.int64, so the value never turns into a float, in which
    // 2**53 + 1 would already be rounded to 2**53 before the file is written.
    folder.write("make.py", "import sys\n"
                            "import numpy as np\n"
                            "from osgeo import gdal\n"
                            "gdal.UseExceptions()\n"
                            "zones = gdal.Open(sys.argv[1]).ReadAsArray().astype(np.int64)\n"
                            "def make(name, value):\n"
                            "    d = gdal.GetDriverByName('GTiff').Create(name, 382, 400, 1, gdal.GDT_Int64)\n"
                            "    d.SetGeoTransform((732000, 75, 0, 4068000, 0, -75))\n"
                            "    d.GetRasterBand(1).WriteArray(np.where(zones == 1, np.int64(value), np.int64(0)))\n"
                            "make('exact.tif', 2**53)\n"
                            "make('beyond.tif', 2**53 + 1)\n");
    gdal_tool(folder, "/usr/bin/python3 make.py '" + test_support::sample_zone + "'");
    const ProgramRun exact = run(folder, {"--zones", "--format", "csv", sample_dem, "exact.tif"});
    EXPECT_EQ(exact.exit_code, 0) << exact.errors;
    // 2^53 is accepted as a raster zone and keeps its digits, with the 12803 pixels of the
    // sample's catchment.
    EXPECT_NE(exact.transcript.find("\n9007199254740992,12803,"), std::string::npos) << exact.transcript;
    const ProgramRun beyond = run(folder, {"--zones", "--format", "csv", sample_dem, "beyond.tif"});
    EXPECT_EQ(beyond.exit_code, 1);
    // The refusal leaves standard output empty: no header and no partial rows. The layer's field
    // above takes 2^53 + 1 as a key, whereas a raster that holds it is turned down.
    EXPECT_EQ(beyond.transcript, "");
    EXPECT_NE(beyond.errors.find("beyond.tif: holds the value 9007199254740993 at row "), std::string::npos)
        << beyond.errors;
}

} // namespace
