// Georeferencing through the real program: DEMs in degrees or in distorted
// metres refused with what to do, masks on another grid or in another
// system refused for every pair of formats, and cells that a mask band or
// an alpha band marks invalid read as no-data.
#include "command_line_run.h"
#include "gdal_raster.h"
#include "gdal_tools.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using test_support::gdal_tool;
using test_support::ProgramRun;
using test_support::ScratchFolder;

// References rather than copies: nothing reads the strings behind them before a test body runs.
const std::string& sample_dem = test_support::sample_dem;
const std::string& sample_zone = test_support::sample_zone;
// The same catchment in a format without a position.
const std::string sample_bmp = std::string(ORVANTIS_FIXTURES) + "/../../samples/images/site1/zone.bmp";

// Bare file names in the arguments stand for files in `folder`, so each test writes its inputs
// there first and looks there for outputs.
ProgramRun run(const ScratchFolder& folder, const std::vector<std::string>& arguments)
{
    return test_support::run_command_line(folder, arguments);
}

// The CSV of the sample's catchment measured from its ASCII grids.
std::string sample_csv(const ScratchFolder& folder)
{
    // No --pixel-size here: the figures rest on the grid's own cell size of 75, which is why other
    // runs of the same terrain at 75 m can be held against them character for character.
    const ProgramRun plain = run(folder, {"--format", "csv", sample_dem, sample_zone});
    // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns a
    // string. After a failed run the caller goes on with whatever the transcript holds.
    EXPECT_EQ(plain.exit_code, 0) << plain.errors;
    return plain.transcript;
}

// The sample's header with another corner and cell size.
std::string sample_dem_at(const std::string& corner_and_cell)
{
    std::string text = test_support::read_bytes(sample_dem);
    // Must match the sample file byte for byte, line breaks included. The three lines are swapped
    // as one piece, so the caller supplies all three and may change the keywords too, as the
    // xllcenter test does.
    const std::string header = "xllcorner 732000.0\nyllcorner 4038000.0\ncellsize 75";
    // If the sample's header ever changes, find gives npos and replace throws std::out_of_range,
    // so the test stops instead of measuring an unmoved grid.
    text.replace(text.find(header), header.size(), corner_and_cell);
    return text;
}

// Each case runs twice on the same DEM: once as it stands, to be refused, and once with
// --pixel-size 75, to give the sample's exact figures. The mask is the BMP, which has no position,
// so only the DEM's georeferencing can cause a refusal.
TEST(Georeferencing, DemsInDegreesOrDistortedMetresAreRefusedUnlessThePixelSizeIsGiven)
{
    // `said` and `warned` are compared with the start of standard error, after the program's name,
    // so they may stop short of the full message. `make` is empty when the loop's own geo.asc or
    // merc.asc is enough.
    struct Case {
        const char* what;
        std::string make;  // commands that make dem.tif or dem.asc (and its .prj)
        std::string dem;
        std::string said;  // the refusal
        std::string warned; // with --pixel-size 75: the warning, or ""
    };
    // Ends in a space because each case appends its own system, corners and output name. Reading
    // the ASCII values as Float64 keeps them from being rounded to Float32, which could shift the
    // figures compared below.
    const std::string tif = "gdal_translate -q -oo DATATYPE=Float64 '" + sample_dem + "' ";
    // The -a_ullr corners fix the pixel size over 382 x 400 pixels: 0.373046875 degrees / 382 =
    // 0.0009765625, and 28650 m / 382 = 75 m for the projected cases. The 55.21 % is the product
    // of the two scales less one, about 1.249 x 1.243 = 1.55. The orthographic grid starts 9000 km
    // from the centre of a globe whose radius is about 6378 km, so its points have no longitude or
    // latitude.
    const std::vector<Case> cases = {
        {"GeoTIFF without a system, in degrees", tif + "-a_ullr -84.375 36.75 -84.001953125 36.359375 dem.tif", "dem.tif",
         "dem.tif: has no coordinate system and looks geographic (pixel size 0.0009765625, corner -84.375, 36.359375)",
         "warning: dem.tif: --pixel-size 75 m differs from the file's pixel size of 0.0009765625 m"},
        {"ASCII grid without .prj, in degrees", "", "geo.asc",
         "geo.asc: has no coordinate system and looks geographic (pixel size 0.00083333, corner -84.414, 36.446)", ""},
        {"Web Mercator", tif + "-a_srs EPSG:3857 -a_ullr -9380000 4390000 -9351350 4360000 dem.tif", "dem.tif",
         "dem.tif: its coordinate system (WGS 84 / Pseudo-Mercator) has a scale of 1.249 along the meridian and "
         "1.243 along the parallel at the DEM's centre (longitude -84.13, latitude 36.54): its metres are not metres "
         "on the ground, and areas would come out 55.21 % too large. Reproject it to a system true to scale there, "
         "for instance: gdalwarp -t_srs EPSG:32616",
         "warning: dem.tif: its coordinate system (WGS 84 / Pseudo-Mercator) has a scale of 1.249"},
        {"Web Mercator in an ASCII grid's .prj", "(gdalsrsinfo -o wkt_esri EPSG:3857 > merc.prj)", "merc.asc",
         "merc.asc: its coordinate system (WGS 84 / Pseudo-Mercator) has a scale of 1.249",
         "warning: merc.asc: its coordinate system"},
        // A system with heights, or with its shift to WGS 84, is measured by its projection.
        {"Web Mercator with heights", tif + "-a_srs EPSG:3857+5773 -a_ullr -9380000 4390000 -9351350 4360000 dem.tif",
         "dem.tif",
         "dem.tif: its coordinate system (WGS 84 / Pseudo-Mercator + EGM96 height) has a scale of 1.249 along the "
         "meridian and 1.243 along the parallel at the DEM's centre (longitude -84.13, latitude 36.54): its metres "
         "are not metres on the ground, and areas would come out 55.21 % too large.",
         "warning: dem.tif: its coordinate system (WGS 84 / Pseudo-Mercator + EGM96 height) has a scale of 1.249"},
        {"Mercator with its shift to WGS 84",
         tif + "-a_srs '+proj=merc +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m' -a_ullr -9380000 4390000 "
               "-9351350 4360000 dem.tif",
         "dem.tif", "dem.tif: its coordinate system (unknown) has a scale of 1.246 along the meridian",
         "warning: dem.tif: its coordinate system (unknown) has a scale of 1.246"},
        {"Web Mercator with heights in an ASCII grid's .prj", "(gdalsrsinfo -o wkt1 EPSG:3857+5773 > merc.prj)",
         "merc.asc", "merc.asc: its coordinate system (WGS 84 / Pseudo-Mercator + EGM96 height) has a scale of 1.249",
         "warning: merc.asc: its coordinate system (WGS 84 / Pseudo-Mercator + EGM96 height) has a scale of 1.249"},
        // A scale that cannot be computed is no scale of 1.
        {"grid off the globe of its orthographic system",
         tif + "-a_srs '+proj=ortho +lat_0=0 +lon_0=0 +units=m' -a_ullr 9000000 9030000 9028650 9000000 dem.tif",
         "dem.tif",
         "dem.tif: its coordinate system (unknown) has no scale that PROJ can compute at the DEM's centre (it cannot "
         "be converted to longitude and latitude), so whether its metres are metres on the ground cannot be checked. "
         "Reproject it to a system true to scale there, for instance: gdalwarp -t_srs EPSG:CODE",
         "warning: dem.tif: its coordinate system (unknown) has no scale that PROJ can compute"},
    };
    // Every line of standard error is the program's own: none of PROJ's.
    const auto own_lines = [](const std::string& errors) {
        // `line` is the start of a line at each check. The body moves it to the line break and
        // ++line steps past it: in an 18-character text ending in a line break it goes 0, 17, 18
        // and stops. Empty text passes.
        for (std::size_t line = 0; line < errors.size(); ++line) {
            // The prefix is 16 characters long, its final space included. A shorter last line
            // compares unequal and so counts as foreign.
            if (errors.compare(line, 16, "orvantis_gauge: ") != 0)
                return false;
            // Without a closing line break find gives npos; the min turns that into the end of the
            // text, since ++line on npos would wrap to 0 and loop forever.
            line = std::min(errors.find('\n', line), errors.size());
        }
        return true;
    };
    // A new folder for each case, because the cases reuse the names dem.tif and merc.prj: a .prj
    // left from one case would give the next a system it should not have.
    for (const Case& c : cases) {
        const ScratchFolder folder;
        const std::string expected = sample_csv(folder);
        // Both grids are written whichever the case uses. The corner and cell size alone make this
        // one look geographic, as no geo.prj is ever made; merc.asc has ordinary 75 m cells and
        // depends on the merc.prj that `make` puts beside it.
        folder.write("geo.asc", sample_dem_at("xllcorner -84.414\nyllcorner 36.446\ncellsize 0.00083333"));
        folder.write("merc.asc", sample_dem_at("xllcorner -9380000\nyllcorner 4360000\ncellsize 75"));
        if (!c.make.empty())
            gdal_tool(folder, c.make);
        // A surface grid is asked for only so that the check below can show that a refused run
        // leaves no output file behind.
        const ProgramRun refused = run(folder, {"--format", "csv", "--surface-grid", "surface.asc", c.dem, sample_bmp});
        EXPECT_EQ(refused.exit_code, 1) << c.what;
        EXPECT_EQ(refused.transcript, "") << c.what;
        // rfind with position 0 can match only at the start, so this is a starts-with test: the
        // refusal has to be the first thing on standard error.
        EXPECT_EQ(refused.errors.rfind("orvantis_gauge: " + c.said, 0), 0u) << c.what << "\n" << refused.errors;
        EXPECT_TRUE(own_lines(refused.errors)) << c.what << "\n" << refused.errors;
        EXPECT_FALSE(folder.exists("surface.asc")) << c.what;

        // 75 is the sample's true cell size, so the given size has to override the file's in every
        // calculation for the CSV to equal `expected`.
        const ProgramRun given = run(folder, {"--format", "csv", "--pixel-size", "75", c.dem, sample_bmp});
        EXPECT_EQ(given.exit_code, 0) << c.what << "\n" << given.errors;
        EXPECT_EQ(given.transcript, expected) << c.what;
        // An empty `warned` demands complete silence, which a starts-with test could not check,
        // since every text starts with an empty one.
        if (c.warned.empty())
            EXPECT_EQ(given.errors, "") << c.what;
        else
            EXPECT_EQ(given.errors.rfind("orvantis_gauge: " + c.warned, 0), 0u) << c.what << "\n" << given.errors;
        EXPECT_TRUE(own_lines(given.errors)) << c.what << "\n" << given.errors;
    }
}

// One dem.asc is measured under two .prj files in turn, so only the system changes between the
// refused and the accepted runs.
TEST(Georeferencing, AsciiDemWithAGeographicPrjIsRefusedAndAProjectedOneMeasured)
{
    const ScratchFolder folder;
    const std::string expected = sample_csv(folder);
    // A copy in the scratch folder, because the .prj has to lie beside the grid under the same
    // base name.
    folder.write("dem.asc", test_support::read_bytes(sample_dem));
    gdal_tool(folder, "(gdalsrsinfo -o wkt_esri EPSG:4326 > dem.prj)");
    // The empty string stands for a run without the option. A declared geographic system is
    // refused even with --pixel-size, unlike a grid that merely looks geographic, which the option
    // lets through.
    for (const char* pixel_size : {"", "75"}) {
        std::vector<std::string> arguments = {"--format", "csv", "dem.asc", sample_zone};
        if (*pixel_size != '\0')
            arguments.insert(arguments.begin(), {"--pixel-size", pixel_size});
        const ProgramRun refused = run(folder, arguments);
        EXPECT_EQ(refused.exit_code, 1) << pixel_size;
        EXPECT_NE(refused.errors.find("dem.asc: is in a geographic coordinate system (WGS 84): its pixels are in "
                                      "degrees"),
                  std::string::npos)
            << refused.errors;
    }
    // UTM zone 16 North, the sample's: the figures of the grid alone, without a word.
    gdal_tool(folder, "(gdalsrsinfo -o wkt_esri EPSG:32616 > dem.prj)");
    // The new dem.prj has replaced the geographic one. Had the old one stayed, this run would be
    // refused as above.
    const ProgramRun projected = run(folder, {"--format", "csv", "dem.asc", sample_zone});
    EXPECT_EQ(projected.exit_code, 0) << projected.errors;
    EXPECT_EQ(projected.transcript, expected);
    EXPECT_EQ(projected.errors, "");
}

// The inputs of each case differ in one respect, such as system, corner, pixel size or row order,
// and keep the sample's 382 x 400 pixels, so a comparison of sizes alone would let them through.
TEST(Georeferencing, MasksOnAnotherGridOrInAnotherSystemAreRefusedForEveryPairOfFormats)
{
    struct Case {
        const char* what;
        std::string make; // commands that make the inputs
        std::string dem;
        std::string mask;
        std::string said;
    };
    // Left open with a trailing space for the case to add a position or system and an output name;
    // `dem_tif` below is already a whole command and can be chained with &&.
    const std::string zone_tif = "gdal_translate -q -ot Byte '" + sample_zone + "' ";
    const std::string dem_tif = "gdal_translate -q -oo DATATYPE=Float64 -a_srs EPSG:32616 '" + sample_dem + "' dem.tif";
    // mirror.py rows|columns IN OUT: the same terrain on the map, its rows or columns stored the other way.
    const char* const mirror_script =
        "import sys\n"
        "from osgeo import gdal\n"
        "gdal.UseExceptions()\n"
        "source = gdal.Open(sys.argv[2])\n"
        "values = source.ReadAsArray()\n"
        "x, dx, _, y, _, dy = source.GetGeoTransform()\n"
        "if sys.argv[1] == 'rows':\n"
        "    values, y, dy = values[::-1], y + dy * source.RasterYSize, -dy\n"
        "else:\n"
        "    values, x, dx = values[:, ::-1], x + dx * source.RasterXSize, -dx\n"
        "d = gdal.GetDriverByName('GTiff').Create(sys.argv[3], source.RasterXSize, source.RasterYSize, 1,\n"
        "                                         gdal.GDT_Float64)\n"
        "d.SetGeoTransform((x, dx, 0, y, 0, dy))\n"
        "d.SetProjection(source.GetProjection())\n"
        "d.GetRasterBand(1).WriteArray(values)\n"
        "d = None\n";
    // Makes dem.tif first, then mirrors it; a case adds the direction, the input and the output.
    // For rows the origin moves to 4068000 - 75 x 400 = 4038000 and the step becomes +75, the
    // numbers the refusal quotes.
    const std::string mirror = dem_tif + " && /usr/bin/python3 mirror.py ";
    // The zone 17 mask has the same coordinates as the DEM, so only the system tells them apart.
    // The far mask starts at 1632000 instead of 732000, 900 km east. The 30 m mask shares the
    // DEM's upper-left corner, and its 11460 m over 382 columns give the 30. Half a pixel is 37.5
    // m, hence 732037.5.
    const std::vector<Case> cases = {
        {"GeoTIFF mask in another UTM zone", zone_tif + "-a_srs EPSG:32617 zone.tif && " + zone_tif
                                                 + "-a_srs EPSG:32616 dem_zone.tif && gdal_translate -q '" + sample_dem
                                                 + "' -a_srs EPSG:32616 dem.tif",
         "dem.tif", "zone.tif",
         "zone.tif: is in another coordinate system (WGS 84 / UTM zone 17N (EPSG:32617)) than the DEM dem.tif (WGS 84 "
         "/ UTM zone 16N (EPSG:32616))"},
        {"GeoTIFF mask 900 km from an ASCII DEM", zone_tif + "-a_ullr 1632000 4068000 1660650 4038000 zone.tif",
         sample_dem, "zone.tif",
         "zone.tif: does not lie on the DEM's grid: its geotransform is 1632000 75 0 4068000 0 -75, the DEM "},
        {"30 m GeoTIFF mask on a 75 m ASCII DEM", zone_tif + "-a_ullr 732000 4068000 743460 4056000 zone.tif",
         sample_dem, "zone.tif", "zone.tif: does not lie on the DEM's grid: its geotransform is 732000 30 0 4068000 0 -30"},
        {"ASCII mask half a pixel off an ASCII DEM", "", sample_dem, "shifted.asc",
         "shifted.asc: does not lie on the DEM's grid: its geotransform is 732037.5 75 0 4068000 0 -75"},
        {"ASCII mask half a pixel off a GeoTIFF DEM", "gdal_translate -q '" + sample_dem + "' -a_srs EPSG:32616 dem.tif",
         "dem.tif", "shifted.asc", "shifted.asc: does not lie on the DEM's grid"},
        {"ASCII mask with a .prj of another zone", "(gdalsrsinfo -o wkt_esri EPSG:32616 > dem.prj) && (gdalsrsinfo -o "
                                                   "wkt_esri EPSG:32617 > zone.prj)",
         "dem.asc", "zone.asc", "the mask zone.asc is in another coordinate system"},
        // The same terrain with its rows (or columns) stored the other way: the
        // ASCII mask's lower-left corner is the DEM's, its rows run the other way.
        {"ASCII mask on a south-up GeoTIFF DEM", mirror + "rows dem.tif south_up.tif", "south_up.tif", sample_zone,
         "zone.asc: does not lie on the DEM's grid: its columns run west to east and rows north to south, the DEM's "
         "columns run west to east and rows south to north; its geotransform is 732000 75 0 4068000 0 -75, the DEM "
         "south_up.tif has 732000 75 0 4038000 0 75"},
        {"ASCII mask on an east-to-west GeoTIFF DEM", mirror + "columns dem.tif east_west.tif", "east_west.tif",
         sample_zone, "zone.asc: does not lie on the DEM's grid: its columns run west to east and rows north to south, "
                      "the DEM's columns run east to west and rows north to south"},
    };
    // The ASCII inputs are written before `make` runs, since a case may read them or put a .prj
    // beside them. The fresh folder keeps such a .prj from the other cases.
    for (const Case& c : cases) {
        const ScratchFolder folder;
        std::string shifted = test_support::read_bytes(sample_zone);
        // Changes the first match only, which has to be the x corner in the header. The 8 is the
        // length of the text replaced; if it is not found, replace throws.
        shifted.replace(shifted.find("732000.0"), 8, "732037.5");
        folder.write("shifted.asc", shifted);
        folder.write("dem.asc", test_support::read_bytes(sample_dem));
        folder.write("zone.asc", test_support::read_bytes(sample_zone));
        folder.write("mirror.py", mirror_script);
        if (!c.make.empty())
            gdal_tool(folder, c.make);
        // --pixel-size settles the pixel size, not where the mask lies.
        for (const char* pixel_size : {"", "75"}) {
            std::vector<std::string> arguments = {"--format", "csv", c.dem, c.mask};
            if (*pixel_size != '\0')
                arguments.insert(arguments.begin(), {"--pixel-size", pixel_size});
            const ProgramRun refused = run(folder, arguments);
            EXPECT_EQ(refused.exit_code, 1) << c.what << " " << pixel_size << "\n" << refused.errors;
            EXPECT_EQ(refused.transcript, "") << c.what << " " << pixel_size;
            // Searched for anywhere rather than at the start, because the .prj case quotes a
            // message from its middle.
            EXPECT_NE(refused.errors.find(c.said), std::string::npos)
                << c.what << " " << pixel_size << "\n" << refused.errors;
        }
    }
}

// The two files mark the same block in different ways. In masked.tif the marked cells hold -5000;
// in alpha.tif they hold 0, because UInt16 has no negative values, and that passes for a real
// elevation. Only the mark can tell the program to leave them out.
TEST(Georeferencing, CellsMarkedInvalidByAMaskOrAlphaBandHaveNoElevation)
{
    const ScratchFolder folder;
    // Rows 251 to 300, columns 121 to 180 (inside the catchment) hold -5000 under an invalid mark.
    folder.write("make.py", "import sys\n"
                            "import numpy as np\n"
                            "from osgeo import gdal, osr\n"
                            "gdal.UseExceptions()\n"
                            "values = gdal.Open(sys.argv[1]).ReadAsArray().astype('float64')\n"
                            "values[250:300, 120:180] = -5000\n"
                            "valid = np.full(values.shape, 255, np.uint8)\n"
                            "valid[250:300, 120:180] = 0\n"
                            "system = osr.SpatialReference()\n"
                            "system.ImportFromEPSG(32616)\n"
                            "def make(name, kind, bands, options=[]):\n"
                            "    d = gdal.GetDriverByName('GTiff').Create(name, 382, 400, bands, kind, options)\n"
                            "    d.SetGeoTransform((732000, 75, 0, 4068000, 0, -75))\n"
                            "    d.SetProjection(system.ExportToWkt())\n"
                            "    d.GetRasterBand(1).WriteArray(values)\n"
                            "    return d\n"
                            "d = make('masked.tif', gdal.GDT_Float64, 1)\n"
                            "d.CreateMaskBand(gdal.GMF_PER_DATASET)\n"
                            "d.GetRasterBand(1).GetMaskBand().WriteArray(valid)\n"
                            "d = None\n"
                            "values = np.maximum(values, 0)\n"
                            "d = make('alpha.tif', gdal.GDT_UInt16, 2, ['ALPHA=YES'])\n"
                            "d.GetRasterBand(2).WriteArray(valid)\n"
                            "d = None\n");
    gdal_tool(folder, "/usr/bin/python3 make.py '" + sample_dem + "'");
    // Both files must give the same counts. Elevations in alpha.tif are whole numbers, so the
    // checks stay with pixel counts and do not compare areas in full.
    for (const char* dem : {"masked.tif", "alpha.tif"}) {
        const ProgramRun stopped = run(folder, {dem, sample_zone});
        EXPECT_EQ(stopped.exit_code, 1) << dem;
        // The marked block is 50 rows x 60 columns = 3000 cells, and 2929 of them are reported as
        // needed.
        EXPECT_NE(stopped.errors.find("has no elevation at 2929 pixels that the surface needs"), std::string::npos)
            << dem << "\n" << stopped.errors;
        const ProgramRun outside = run(folder, {"--nodata", "outside", "--format", "csv", dem, sample_zone});
        EXPECT_EQ(outside.exit_code, 0) << dem << "\n" << outside.errors;
        // Skips the header line and reads 8 characters: zone 1, its 9687 pixels and just the first
        // digit of the third field.
        EXPECT_EQ(outside.transcript.substr(outside.transcript.find('\n') + 1, 8), "1,9687,6") << dem;
        // The last 6 characters hold the whole last field of the last line, with its comma and
        // line break, so a longer number ending in 3116 would not match.
        EXPECT_EQ(outside.transcript.substr(outside.transcript.size() - 6), ",3116\n") << dem;
    }
}

} // namespace

namespace {

// A GeoJSON layer of one polygon, in `system` (GeoJSON's own WGS 84 when empty).
std::string polygon_geojson(const std::string& ring, const std::string& system = "")
{
    // Without a crs member GeoJSON coordinates are longitude and latitude in WGS 84, so
    // coordinates in metres need `system`, the bare EPSG number such as 32616.
    const std::string crs = system.empty() ? ""
                                           : "\"crs\": {\"type\": \"name\", \"properties\": {\"name\": "
                                             "\"urn:ogc:def:crs:EPSG::" + system + "\"}}, ";
    // `ring` goes in as it stands: coordinate pairs in brackets, with the first repeated at the
    // end to close the polygon.
    return "{\"type\": \"FeatureCollection\", " + crs
         + "\"features\": [{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"Polygon\", "
           "\"coordinates\": [[" + ring + "]]}}]}\n";
}

// The second field of the CSV's first zone: its pixels.
std::string pixels_of(const ProgramRun& csv)
{
    // A transcript without a line break gives npos + 1 = 0, so the search starts at the beginning.
    // An empty transcript therefore yields an empty string, not an exception.
    const std::size_t line = csv.transcript.find('\n') + 1;
    const std::size_t first = csv.transcript.find(',', line) + 1;
    // Takes the text between the first and second comma of the line: "1,9687,6..." gives "9687".
    return csv.transcript.substr(first, csv.transcript.find(',', first) - first);
}

// Checks masks whose corners alone do not describe them on the DEM's grid: edges that curve once
// projected, corners with no usable UTM position, and a vertex far beyond the raster. Each is
// judged by the number of pixels burned.
TEST(Georeferencing, PolygonsBurnAsTheirEdgesRunWhateverTheirSystemOrExtent)
{
    const ScratchFolder folder;
    // The sample's values on 1 km pixels in UTM zone 16 North, over 88 to 84 degrees west.
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 -a_ullr 309000 4184000 691000 3784000 '" + sample_dem
                          + "' dem.tif");
    // The 75 m grid in its true place, for the far vertex. By x = 760650 the edges towards 3e11
    // have moved about a centimetre in y, so they pass at about 4000000 and 4100000, clear of the
    // DEM's 4038000 to 4068000.
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 '" + sample_dem + "' dem75.tif");
    // A parallel is a curve in UTM. Joining the four projected corners with straight lines would
    // cut off or add pixels along the 2 degree edges.
    folder.write("degree.geojson", polygon_geojson("[-88, 35], [-86, 35], [-86, 37], [-88, 37], [-88, 35]"));
    folder.write("world.geojson", polygon_geojson("[-180, -90], [180, -90], [180, 90], [-180, 90], [-180, -90]"));
    // A vertex 3e11 m away, whose edges pass below and above the DEM: the DEM is inside.
    folder.write("far.geojson", polygon_geojson("[700000, 4000000], [3e11, 4053000], [700000, 4100000], "
                                                "[700000, 4000000]",
                                                "32616"));
    // The parallels and meridians of the degree box as GDAL's tools burn them, edges cut every 50 m.
    gdal_tool(folder, "ogr2ogr -q -segmentize 0.0005 -t_srs EPSG:32616 degree_utm.gpkg degree.geojson && "
                      "gdal_rasterize -q -burn 1 -init 0 -ot Byte -te 309000 3784000 691000 4184000 -ts 382 400 "
                      "degree_utm.gpkg degree_truth.tif");
    // The reference raster was burned with dem.tif's extent and size, since a mask on any other
    // grid is refused. Counting it with the same program makes the two numbers directly
    // comparable.
    const ProgramRun truth = run(folder, {"--format", "csv", "dem.tif", "degree_truth.tif"});
    // ASSERT, because the count becomes an expected value below, and a failed run would supply an
    // empty or meaningless one.
    ASSERT_EQ(truth.exit_code, 0) << truth.errors;
    struct Case {
        const char* what;
        std::string dem;
        std::string mask;
        std::string pixels;
    };
    // 152800 is 382 x 400, every pixel of the DEM: the world and the far polygon must both cover
    // it completely.
    const std::vector<Case> cases = {
        {"a box of 2 degrees", "dem.tif", "degree.geojson", pixels_of(truth)},
        {"the whole world", "dem.tif", "world.geojson", "152800"},
        {"a vertex at 3e11 m", "dem75.tif", "far.geojson", "152800"},
    };
    for (const Case& c : cases) {
        const ProgramRun burned = run(folder, {"--format", "csv", c.dem, c.mask});
        EXPECT_EQ(burned.exit_code, 0) << c.what << "\n" << burned.errors;
        EXPECT_EQ(pixels_of(burned), c.pixels) << c.what;
    }
}

} // namespace

namespace {

TEST(Georeferencing, AsciiCentreKeywordsPlaceTheGridAndAsciiSurfaceGridsAreNorthUp)
{
    const ScratchFolder folder;
    // The centre of the lower-left cell lies half a cell, 37.5 m, inside the corner 732000,
    // 4038000, so this header describes the sample's own position. Read as a corner, it would put
    // the grid off the mask's and the run would be refused.
    folder.write("centre.asc", sample_dem_at("xllcenter 732037.5\nyllcenter 4038037.5\ncellsize 75"));
    const ProgramRun centre = run(folder, {"--format", "csv", "--surface-grid", "surface.asc", "centre.asc", sample_zone});
    EXPECT_EQ(centre.exit_code, 0) << centre.errors;
    EXPECT_EQ(centre.transcript, sample_csv(folder));
    // The five header lines are exactly 67 characters. They name corners again, so the centre
    // keywords of the input are converted, not copied through.
    EXPECT_EQ(folder.read("surface.asc").substr(0, 67),
              "ncols 382\nnrows 400\nxllcorner 732000\nyllcorner 4038000\ncellsize 75\n");

    // South-up: the rows of the file run from south to north.
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 -a_ullr 732000 4038000 760650 4068000 '" + sample_dem
                          + "' south_up.tif");
    // The -a_ullr above gives the upper edge the smaller y, so the row step is (4068000 - 4038000)
    // / 400 = +75. The BMP mask is needed because the ASCII one, having a position, would be
    // refused for its row order before the output format mattered.
    const ProgramRun ascii = run(folder, {"--surface-grid", "south.asc", "south_up.tif", sample_bmp});
    EXPECT_EQ(ascii.exit_code, 1);
    EXPECT_NE(ascii.errors.find("--surface-grid south.asc: the DEM south_up.tif is not north-up (its rows run south "
                                "to north), which an ASCII grid cannot hold: name the surface grid .tif"),
              std::string::npos)
        << ascii.errors;
    // The refusal must come without creating the file, even an empty one.
    EXPECT_FALSE(folder.exists("south.asc"));
    const ProgramRun ratio = run(folder, {"--ratio-grid", "ratio.asc", "south_up.tif", sample_bmp});
    EXPECT_EQ(ratio.exit_code, 1);
    EXPECT_NE(ratio.errors.find("--ratio-grid ratio.asc: the DEM south_up.tif is not north-up (its rows run south "
                                "to north), which an ASCII grid cannot hold: name the ratio grid .tif"),
              std::string::npos)
        << ratio.errors;
    EXPECT_FALSE(folder.exists("ratio.asc"));
    // The same DEM and mask succeed with a .tif name, which shows that the refusals above concern
    // the output format and not the south-up DEM.
    const ProgramRun tif = run(folder, {"--surface-grid", "south.tif", "south_up.tif", sample_bmp});
    EXPECT_EQ(tif.exit_code, 0) << tif.errors;
}

} // namespace

namespace {

TEST(Georeferencing, TheDemsSystemIsCarriedToTheOutputs)
{
    const ScratchFolder folder;
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 '" + sample_dem + "' dem.tif");
    // Polygons of a grid without a system: GeoPackage's "Undefined" system, taken in the DEM's.
    gdal_tool(folder, "gdal_polygonize.py -q '" + sample_zone + "' -f GPKG zone.gpkg zone value");
    // One run covers two outputs, the JSON transcript and the GeoPackage of measured zones. The
    // input polygons have no system of their own, so the one found in measured.gpkg can only come
    // from the DEM.
    const ProgramRun json = run(folder, {"--format", "json", "--zones-out", "measured.gpkg", "dem.tif", "zone.gpkg"});
    ASSERT_EQ(json.exit_code, 0) << json.errors;
    // The text spans two neighbouring lines, so it fixes the order and indentation of the keys as
    // well as their values.
    EXPECT_NE(json.transcript.find("\"pixel_size_m\": 75,\n  \"crs\": \"EPSG:32616\",\n"), std::string::npos)
        << json.transcript;
    // From here the test process opens files with GDAL itself, which can open nothing until its
    // drivers are registered.
    gdal_input::start_gdal();
    const GDALDatasetUniquePtr measured(GDALDataset::Open(folder.path("measured.gpkg").string().c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(measured);
    // The pointer belongs to the open dataset and must not be freed or used after `measured` is
    // gone.
    const OGRSpatialReference* system = measured->GetLayer(0)->GetSpatialRef();
    ASSERT_NE(system, nullptr);
    // A null authority code, from a system that GDAL cannot tie to a code, fails this check
    // without a crash, because STREQ accepts null pointers.
    EXPECT_STREQ(system->GetAuthorityCode(nullptr), "32616");

    // An ASCII surface grid gets the DEM's system in a .prj beside it, as GDAL reads it.
    const ProgramRun grid = run(folder, {"--surface-grid", "surface.asc", "dem.tif", sample_zone});
    ASSERT_EQ(grid.exit_code, 0) << grid.errors;
    // Only the .asc is named; an ASCII grid has no place for a system in its header, so GDAL has
    // to find it in the .prj beside it.
    const GDALDatasetUniquePtr surface(GDALDataset::Open(folder.path("surface.asc").string().c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(surface);
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(surface->GetSpatialRef(), nullptr);
    EXPECT_STREQ(surface->GetSpatialRef()->GetAuthorityCode(nullptr), "32616");

    // Without a system, none is named.
    const ProgramRun plain = run(folder, {"--format", "json", "--surface-grid", "plain.asc", sample_dem, sample_zone});
    EXPECT_EQ(plain.transcript.find("\"crs\""), std::string::npos);
    // Shows that the run got as far as writing its grid, so the missing plain.prj below is a
    // result and not the trace of a failed run.
    EXPECT_TRUE(folder.exists("plain.asc"));
    EXPECT_FALSE(folder.exists("plain.prj"));
}

} // namespace

namespace {

TEST(Georeferencing, HelpVersionAndFormatsNameTheGisFormats)
{
    const ScratchFolder folder;
    const ProgramRun version = run(folder, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The expected version comes from the GDAL this test is linked with, so the program has to be
    // built against the same release.
    EXPECT_NE(version.transcript.find(std::string("\nGIS formats read and written through GDAL ") + GDALVersionInfo("RELEASE_NAME")),
              std::string::npos)
        << version.transcript;
    const ProgramRun formats = run(folder, {"--formats"});
    EXPECT_EQ(formats.exit_code, 0) << formats.errors;
    // The leading line break in each text ties the heading to the start of a line.
    for (const char* line : {"\nrasters read (DEM, mask): ", "\nrasters written (--surface-grid, --ratio-grid): ",
                             "\nvectors read (mask): ", "\nvectors written (--zones-out): "})
        EXPECT_NE(formats.transcript.find(line), std::string::npos) << line << "\n" << formats.transcript;
    EXPECT_NE(formats.transcript.find("GTiff (tif tiff)"), std::string::npos);
    // Left without its closing bracket, unlike GTiff above, so further extensions may follow gpkg.
    EXPECT_NE(formats.transcript.find("GPKG (gpkg"), std::string::npos);
    const ProgramRun help = run(folder, {"--help"});
    // Fragments rather than whole lines, so the help text can be reworded around them as long as
    // these formats and options stay named.
    for (const char* said : {"or any raster GDAL reads (GeoTIFF .tif", "GeoPackage, Shapefile, GeoJSON", "FILE.asc|FILE.tif",
                             "--formats"})
        EXPECT_NE(help.transcript.find(said), std::string::npos) << said;
}

} // namespace
