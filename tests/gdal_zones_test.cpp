// Zones through the real program, on masks that GIS tools write: the area
// of value 1 alone, zones keyed by exact whole values, zones on the image's
// border, and zones that keep their place in every output when they have no
// pixel.
#include "command_line_run.h"
#include "gdal_tools.h"

#include <gtest/gtest.h>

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
    std::string text = "ncols 382\nnrows 400\nxllcorner 732000\nyllcorner 4038000\ncellsize 75\nNODATA_value -9999\n";
    for (int row = 0; row < 400; ++row) {
        for (int column = 0; column < 382; ++column)
            text += (column > 0 ? " " : "") + std::string(value_at(row, column));
        text += '\n';
    }
    return text;
}

// Parcels of 30 x 30 pixels: 1, then values whose low byte or integer part is 1.
const char* parcel_value(int row, int column)
{
    if (row < 100 || row >= 130 || column < 30)
        return "0";
    static const char* const values[] = {"1", "257", "513", "-255", "1.5"};
    const int parcel = (column - 30) / 40;
    return parcel < 5 && (column - 30) % 40 < 30 ? values[parcel] : "0";
}

TEST(Zones, WithoutZonesTheAreaIsThePixelsOfValueOneInEveryMaskFormat)
{
    const ScratchFolder folder;
    folder.write("parcels.asc", sample_grid(parcel_value));
    folder.write("one.asc", sample_grid([](int row, int column) {
                     return std::string(parcel_value(row, column)) == "1" ? "1" : "0";
                 }));
    gdal_tool(folder, "gdal_translate -q -ot Float32 -a_srs EPSG:32616 parcels.asc parcels.tif");
    const ProgramRun one = run(folder, {"--format", "csv", sample_dem, "one.asc"});
    ASSERT_EQ(one.exit_code, 0) << one.errors;
    EXPECT_NE(one.transcript.find("\n1,900,"), std::string::npos) << one.transcript;
    for (const char* mask : {"parcels.asc", "parcels.tif"}) {
        const ProgramRun parcels = run(folder, {"--format", "csv", sample_dem, mask});
        EXPECT_EQ(parcels.exit_code, 0) << mask << "\n" << parcels.errors;
        EXPECT_EQ(parcels.transcript, one.transcript) << mask;
    }
}

} // namespace

namespace {

TEST(Zones, ZonesOnTheImageBorderAreCountedWarnedOfAndTakenOutWithBorderOutside)
{
    const ScratchFolder folder;
    // Zone 1: a strip of ten columns along the west edge; zone 2 inside.
    const auto strip = [](bool border_outside) {
        return [border_outside](int row, int column) -> const char* {
            const bool border = row == 0 || row == 399 || column == 0 || column == 381;
            if (border_outside && border)
                return "0";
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
    EXPECT_NE(inside.transcript.find(",418\n2,10000,"), std::string::npos) << inside.transcript;
    EXPECT_EQ(inside.transcript.substr(inside.transcript.size() - 3), ",0\n");
    EXPECT_EQ(inside.errors, "orvantis_gauge: warning: zone 1 (418 pixels) on the image's outermost rows and columns, "
                             "whose pixels have no three-dimensional surface: the roughness index comes out too low "
                             "there (--border outside takes those pixels out)\n");

    const ProgramRun expected = run(folder, {"--zones", "--format", "json", sample_dem, "strip_inside.asc"});
    ASSERT_EQ(expected.exit_code, 0) << expected.errors;
    for (const std::string& mask : {std::string("strip.asc"), std::string("strip_inside.asc")}) {
        const ProgramRun outside =
            run(folder, {"--zones", "--border", "outside", "--format", "json", sample_dem, mask});
        EXPECT_EQ(outside.exit_code, 0) << outside.errors;
        EXPECT_EQ(outside.errors, "") << mask;
        const auto zones_of = [](const std::string& json) { return json.substr(json.find("\"lines\"")); };
        EXPECT_EQ(zones_of(outside.transcript), zones_of(expected.transcript)) << mask;
    }
    EXPECT_NE(expected.transcript.find("\"pixels\": 3582,"), std::string::npos) << expected.transcript;
}

} // namespace
