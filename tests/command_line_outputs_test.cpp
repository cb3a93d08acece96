// The command line's outputs from made-up results: numbers that read back as
// the same doubles, paths and labels escaped, undefined indexes.
#include "outputs.h"
#include "progress.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

using cli::RunResults;
using cli::ZoneFigures;
using cli::ZoneValue;

// Compares the bytes, not the values, so it is stricter than ==: 0.0 and -0.0 differ here, and a
// NaN matches another NaN with the same bits.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Surfaces whose shortest forms are awkward: no short decimal, the smallest
// and largest doubles, a 17-digit one.
ZoneFigures awkward_zone(ZoneValue value)
{
    ZoneFigures zone;
    zone.zone = std::move(value);
    // The outputs derive the interior count from these two: 9 inside less 8 on the perimeter gives
    // the 1 interior pixel the tests expect.
    zone.sums.inside = 9;
    zone.sums.perimeter = 8;
    // The sum is not the double nearest 0.3; it needs 17 digits, 0.30000000000000004, to read back
    // unchanged.
    zone.figures.classic = 0.1 + 0.2;
    zone.figures.pratt = std::numeric_limits<double>::denorm_min();
    zone.figures.dorvel = std::numeric_limits<double>::max();
    zone.figures.surface_3d = 75163942.98497935;
    // This flag, not the value of the index, decides whether an index is written:
    // JsonZoneEntriesWholeText clears it, leaves 1/3 in place and expects null.
    zone.figures.index_defined = true;
    zone.figures.index = 1.0 / 3.0;
    return zone;
}

// The tests pick these zones by position: 0 is the awkward one, 1 the single pixel without an
// index, 2 the one without pixels. A new zone belongs at the end, and the CSV test's expected rows
// must then grow with it.
RunResults awkward_run()
{
    RunResults run;
    run.dem_path = "dir \"quoted\"\\back\tslash\x01.asc";
    run.mask_path = "z\xff\xfe.asc"; // not UTF-8
    run.lines = 3;
    run.columns = 4;
    run.pixel_size = 0.3;
    run.zones = true;
    run.results.push_back(awkward_zone(ZoneValue::number(2)));
    ZoneFigures lone;
    lone.zone = ZoneValue::number(255);
    // The values are matched to members by position, so reordering the members of the sums would
    // change this zone without a word from the compiler where the types still fit.
    lone.sums = {1, 1, 0, 0.0, 1}; // one pixel on the image's border, with no inside neighbour
    // With a pixel of 0.3 the classic surface is 0.3 * 0.3 = 0.09 and Pratt's is half of that,
    // 0.045, the numbers the CSV test expects.
    lone.figures = figures_of(lone.sums, run.pixel_size); // Dorvel surface 0: no index
    run.results.push_back(lone);
    ZoneFigures empty;
    // A double cannot hold this value and would round it to 9007199254740992, so it has to go in
    // through integer() and stay an integer up to the output.
    empty.zone = ZoneValue::integer(9007199254740993); // 2^53 + 1
    run.results.push_back(empty); // no pixel: no figures
    return run;
}

TEST(CommandLineOutputs, JsonNumbersReadBackAsTheSameDoubles)
{
    const RunResults run = awkward_run();
    // A malformed text makes parse throw, which fails the test. The document must stay const: on a
    // mutable one, operator[] adds a missing key as null, and the is_null checks below would pass
    // for a member that was never written.
    const nlohmann::json document = nlohmann::json::parse(cli::results_json(run));
    EXPECT_EQ(document["dem"], run.dem_path);
    EXPECT_EQ(document["mask"], "z\xEF\xBF\xBD\xEF\xBF\xBD.asc"); // each invalid byte a U+FFFD
    EXPECT_TRUE(same_bits(document["pixel_size_m"], 0.3));
    const nlohmann::json& zone = document["zones"][0];
    EXPECT_EQ(zone["zone"], 2);
    // The comparison above would also accept 2.0, since the library compares numbers by value
    // across types. This one requires the whole number to be written without a fraction.
    EXPECT_TRUE(zone["zone"].is_number_integer());
    EXPECT_EQ(zone["interior_pixels"], 1);
    const AreaFigures& f = run.results[0].figures;
    EXPECT_TRUE(same_bits(zone["classic_m2"], f.classic));
    EXPECT_TRUE(same_bits(zone["pratt_m2"], f.pratt));
    EXPECT_TRUE(same_bits(zone["dorvel_m2"], f.dorvel));
    EXPECT_TRUE(same_bits(zone["surface_3d_m2"], f.surface_3d));
    EXPECT_TRUE(same_bits(zone["roughness_index_percent"], f.index));
    EXPECT_TRUE(document["zones"][1]["roughness_index_percent"].is_null());
    EXPECT_EQ(document["zones"][1]["border_pixels"], 1);
    // A zone without a pixel: its figures null, its value exact.
    const nlohmann::json& empty = document["zones"][2];
    EXPECT_EQ(empty["zone"].get<std::int64_t>(), 9007199254740993);
    EXPECT_EQ(empty["pixels"], 0);
    for (const char* figure : {"classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent"})
        EXPECT_TRUE(empty[figure].is_null()) << figure;
}

// Each member of a zone's entry in its place and form: a label escaped, a
// value that is no whole number, a figure beyond the doubles (null), the
// members of vector masks, --nodata outside and partitions.
TEST(CommandLineOutputs, JsonZoneEntriesWholeText)
{
    RunResults run;
    run.dem_path = "d.asc";
    run.mask_path = "m.gpkg";
    run.lines = 3;
    run.columns = 4;
    run.pixel_size = 25.0;
    run.zones = true;
    ZoneFigures label = awkward_zone(ZoneValue::label("Lot \"7\"\t\xff"));
    // JSON has no form for infinity, so the entry is expected to hold null here while the figures
    // around it keep their numbers.
    label.figures.surface_3d = std::numeric_limits<double>::infinity();
    label.taken_by_later = 3;
    label.nodata_outside = 0;
    label.polygon_area = 1250.5;
    label.boundary_pixels = 4;
    run.results.push_back(label);
    ZoneFigures fraction = awkward_zone(ZoneValue::number(-2.5));
    fraction.figures.index_defined = false;
    // The zeros here and in boundary_pixels must still appear in the entry as 0, not be left out.
    fraction.taken_by_later = 0;
    fraction.nodata_outside = 1;
    fraction.polygon_area = 0.1;
    fraction.boundary_pixels = 0;
    run.results.push_back(fraction);
    const std::string text = cli::results_json(run);
    // Cutting at the key leaves out the members before it, so the comparison covers the zones to
    // the last byte of the text, closing brackets included. If the key is not found, substr throws
    // and the test fails.
    const std::string zones = text.substr(text.find("  \"zones\": ["));
    EXPECT_EQ(zones, "  \"zones\": [\n"
                     "    {\n"
                     "      \"zone\": \"Lot \\\"7\\\"\\t\xEF\xBF\xBD\",\n"
                     "      \"pixels\": 9,\n"
                     "      \"perimeter_pixels\": 8,\n"
                     "      \"interior_pixels\": 1,\n"
                     "      \"border_pixels\": 0,\n"
                     "      \"classic_m2\": 0.30000000000000004,\n"
                     "      \"pratt_m2\": 5e-324,\n"
                     "      \"dorvel_m2\": 1.7976931348623157e+308,\n"
                     "      \"surface_3d_m2\": null,\n"
                     "      \"roughness_index_percent\": 0.3333333333333333,\n"
                     "      \"pixels_taken_by_later_features\": 3,\n"
                     "      \"nodata_pixels_outside\": 0,\n"
                     "      \"polygon_area_m2\": 1250.5,\n"
                     "      \"boundary_pixels\": 4\n"
                     "    },\n"
                     "    {\n"
                     "      \"zone\": -2.5,\n"
                     "      \"pixels\": 9,\n"
                     "      \"perimeter_pixels\": 8,\n"
                     "      \"interior_pixels\": 1,\n"
                     "      \"border_pixels\": 0,\n"
                     "      \"classic_m2\": 0.30000000000000004,\n"
                     "      \"pratt_m2\": 5e-324,\n"
                     "      \"dorvel_m2\": 1.7976931348623157e+308,\n"
                     "      \"surface_3d_m2\": 75163942.98497935,\n"
                     "      \"roughness_index_percent\": null,\n"
                     "      \"pixels_taken_by_later_features\": 0,\n"
                     "      \"nodata_pixels_outside\": 1,\n"
                     "      \"polygon_area_m2\": 0.1,\n"
                     "      \"boundary_pixels\": 0\n"
                     "    }\n"
                     "  ]\n"
                     "}\n");
}

TEST(CommandLineOutputs, JsonNumbersAreInTheirShortestForm)
{
    RunResults run = awkward_run();
    // nlohmann-json's own form of this double has a 17th digit.
    run.results[0].figures.surface_3d = 6.0914367225973014e-24;
    const std::string text = cli::results_json(run);
    EXPECT_NE(text.find("\"surface_3d_m2\": 6.091436722597301e-24,"), std::string::npos) << text;
    // The comma belongs to the search: without it, a longer form such as 0.30000000000000004 would
    // match too.
    EXPECT_NE(text.find("\"pixel_size_m\": 0.3,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"dorvel_m2\": 1.7976931348623157e+308,"), std::string::npos) << text;
}

TEST(CommandLineOutputs, CsvFieldsAreShortestNumbersAndQuotedLabels)
{
    RunResults run = awkward_run();
    // The comma forces the field into quotes, and each quote inside it must then be doubled.
    run.results[0].zone = ZoneValue::label("north, \"upper\" basin");
    const std::string csv = cli::results_csv(run);
    const std::string header = "zone,pixels,perimeter_pixels,interior_pixels,classic_m2,pratt_m2,dorvel_m2,"
                               "surface_3d_m2,roughness_index_percent,border_pixels\n";
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. It
    // is an ASSERT because the rows below are cut off by the header's length, which means nothing
    // if the header differs.
    ASSERT_EQ(csv.rfind(header, 0), 0u);
    // An undefined index is an empty field, not a 0: the row of zone 255 has nothing between its
    // surface of 0 and its border count of 1. The zone without pixels leaves its five figures
    // empty but keeps its counts.
    EXPECT_EQ(csv.substr(header.size()),
              "\"north, \"\"upper\"\" basin\",9,8,1,0.30000000000000004,5e-324,1.7976931348623157e+308,"
              "75163942.98497935,0.3333333333333333,0\n"
              "255,1,1,0,0.09,0.045,0,0,,1\n"
              "9007199254740993,0,0,0,,,,,,0\n");
}

TEST(CommandLineOutputs, ZoneValuesReadAsPeopleWriteThem)
{
    EXPECT_EQ(ZoneValue::number(7).text(), "7");
    EXPECT_EQ(ZoneValue::number(-3).text(), "-3");
    EXPECT_EQ(ZoneValue::number(1e20).text(), "1e+20"); // beyond exact whole numbers
    EXPECT_EQ(ZoneValue::number(0.5).text(), "0.5");
    // Eight digits before the point must not push the value into exponent form or cost it the .5,
    // as a stream's default six digits would.
    EXPECT_EQ(ZoneValue::number(3.6e7 + 0.5).text(), "36000000.5");
    // This is far above 2^53, so a detour through a double would change the last digits.
    EXPECT_EQ(ZoneValue::integer(1234567890123456789).text(), "1234567890123456789");
    EXPECT_EQ(ZoneValue::label("Basin 3").text(), "Basin 3");
}

TEST(CommandLineOutputs, UndefinedIndexIsSaidInTextAndReport)
{
    const RunResults run = awkward_run();
    EXPECT_NE(cli::results_text(run).find("\n\n\tZone 255 :\n\n\tBidimensional Surface : "), std::string::npos);
    EXPECT_NE(cli::results_text(run).find("\n\n\t\tIndex = undefined (the Dorvel surface is 0) "),
              std::string::npos);
    EXPECT_NE(cli::results_text(run).find("\n\n\tZone 9007199254740993 :\n\n\tno pixel \n"), std::string::npos)
        << cli::results_text(run);
    const std::string report = cli::report_text(run);
    // The searched piece runs from the end of zone 255 into the next zone, so it also fixes their
    // order and that nothing stands between them.
    EXPECT_NE(report.find("\n\tRoughness Index = undefined (the Dorvel surface is 0) \n\tZone 9007199254740993 \n\n\tno "
                          "pixel \n"),
              std::string::npos)
        << report;
}

// Where two long texts part, with a few characters of each from there; ""
// when they are the same (a plain comparison would print megabytes).
std::string parting(const std::string& a, const std::string& b)
{
    if (a == b)
        return "";
    // The form with both ends stops at the shorter text; with three iterators it would read past
    // the end of b when b is the shorter one.
    const auto where = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    // When one text is the start of the other, the position equals the shorter one's size, where
    // substr still gives an empty string: "abc" and "abcd" yield at 3: "" against "d".
    return "at " + std::to_string(where) + ": \"" + a.substr(where, 40) + "\" against \"" + b.substr(where, 40) + "\"";
}

// Thousands of zones are written in pieces on several threads: each output
// must be that of the zones one by one, joined, to the byte.
TEST(CommandLineOutputs, ManyZonesWriteEachZoneAsAloneInOrder)
{
    RunResults run = awkward_run();
    run.results.clear();
    for (int k = 0; k < 6000; ++k) {
        // Every third zone has a fraction, 3 becoming 3.5, and the others are integers, so no two
        // zones share a value and a swapped or repeated one shows up.
        ZoneFigures zone = awkward_zone(k % 3 == 0 ? ZoneValue::number(k + 0.5) : ZoneValue::integer(k));
        zone.sums.inside = k % 7; // some zones without a pixel
        zone.figures.surface_3d = k / 3.0;
        zone.boundary_pixels = k;
        run.results.push_back(zone);
    }
    std::string csv_lines;
    std::string text;
    std::string report;
    std::string json_entries;
    const std::string json_head = "\"zones\": [\n";
    const std::string json_tail = "\n  ]\n}\n";
    // The copy keeps the paths, grid and pixel size of the full run, so the zones are the sole
    // difference between the two.
    RunResults alone = run;
    alone.results.clear();
    for (const ZoneFigures& zone : run.results) {
        alone.results = {zone};
        const std::string csv = cli::results_csv(alone);
        // Each single run repeats the header line; it is dropped here and from the full output
        // below.
        csv_lines += csv.substr(csv.find('\n') + 1);
        const std::string zone_text = cli::results_text(alone);
        // The text ends with one line end after its last zone, however many there are. It is cut
        // from each piece here and added back once in the comparison.
        text += zone_text.substr(0, zone_text.size() - 1); // without the last line end
        report += cli::report_text(alone);
        const std::string json = cli::results_json(alone);
        const std::size_t first = json.find(json_head) + json_head.size();
        // Keeps just the entry between the opening of the array and the closing brackets, and puts
        // the separator before every entry but the first, as the full array has it.
        json_entries += (json_entries.empty() ? "" : ",\n") + json.substr(first, json.size() - json_tail.size() - first);
    }
    const std::string csv = cli::results_csv(run);
    EXPECT_EQ(parting(csv.substr(csv.find('\n') + 1), csv_lines), "");
    EXPECT_EQ(parting(cli::results_text(run), text + "\n"), "");
    EXPECT_EQ(parting(cli::report_text(run), report), "");
    const std::string json = cli::results_json(run);
    const std::size_t first = json.find(json_head) + json_head.size();
    EXPECT_EQ(parting(json.substr(first), json_entries + json_tail), "");
}

TEST(CommandLineOutputs, ProgressBarRedrawsInPlaceAndClearsItsLine)
{
    std::FILE* const stream = std::tmpfile();
    {
        // The inner scope ends the bar's life before the stream is read back, so anything it
        // writes on destruction is part of the checked output.
        cli::ProgressBar bar(stream, "Measuring dem.asc");
        bar.rows_done(0, 400);
        // 1 of 400 rows is 0.25 %, which counts as 0, so the expected output holds the 0 % line
        // once.
        bar.rows_done(1, 400); // still 0 %: not drawn again
        bar.rows_done(200, 400);
        bar.rows_done(400, 400);
    }
    // A stream open for both needs a repositioning between writing and reading; this also goes
    // back to the start.
    std::rewind(stream);
    char buffer[1024] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer, stream);
    std::fclose(stream);
    const std::string bar0 = cli::ProgressBar::line("Measuring dem.asc", 0);
    const std::string bar50 = cli::ProgressBar::line("Measuring dem.asc", 50);
    const std::string bar100 = cli::ProgressBar::line("Measuring dem.asc", 100);
    EXPECT_EQ(bar50, "Measuring dem.asc [###############...............] 50%");
    // Each drawing starts with a carriage return and no line end. The final one is overwritten
    // with as many spaces as it has characters, and the last return leaves the cursor at the start
    // of an empty line.
    EXPECT_EQ(std::string(buffer, length),
              "\r" + bar0 + "\r" + bar50 + "\r" + bar100 + "\r" + std::string(bar100.size(), ' ') + "\r");
}

} // namespace
