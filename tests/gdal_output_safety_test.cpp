// The GIS program's outputs under hostile use, through the real program: an
// output that is one of the files an input consists of, a full disk for every
// driver, a failure after some outputs are complete, limits on descriptors and
// file sizes, signals, formats that cannot hold the layer, and a Shapefile
// measured again. Whatever fails, no output or temporary is left and every
// earlier file is as it was.
#include "command_line_run.h"
#include "gdal_tools.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::gdal_tool;
using test_support::ProgramRun;
using test_support::ScratchFolder;
namespace fs = std::filesystem;

using Arguments = std::vector<std::string>;

ProgramRun run(const ScratchFolder& folder, const Arguments& arguments)
{
    return test_support::run_command_line(folder, arguments);
}

// Runs the program under `limit` (such as "ulimit -n 12"), set after the
// shell's own redirections, which need descriptors too.
ProgramRun run_limited(const ScratchFolder& folder, const std::string& limit, const Arguments& arguments)
{
    std::string command = "cd " + test_support::shell_quoted(folder.root().string()) + " && (" + limit + "; exec "
                        + test_support::shell_quoted(ORVANTIS_GAUGE_PATH);
    for (const std::string& argument : arguments)
        command += " " + test_support::shell_quoted(argument);
    command += ") < /dev/null > .stdout 2> .stderr";
    const int status = std::system(command.c_str());
    ProgramRun result{folder.read(".stdout"), folder.read(".stderr"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    fs::remove(folder.path(".stdout"));
    fs::remove(folder.path(".stderr"));
    return result;
}

// The sample terrain as a GeoTIFF in UTM zone 16 North, and its catchment as
// polygons in a GeoPackage and a Shapefile.
void make_site(const ScratchFolder& folder)
{
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 '" + test_support::sample_dem + "' dem.tif");
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 -ot Byte '" + test_support::sample_zone + "' zone.tif");
    gdal_tool(folder, "gdal_polygonize.py -q zone.tif -f GPKG basin.gpkg basin value");
    gdal_tool(folder, "ogr2ogr -q basin.shp basin.gpkg");
}

// Every file under the folder with its size and a hash of its bytes.
std::map<std::string, std::string> snapshot(const ScratchFolder& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder.root())) {
        const std::string name = entry.path().lexically_relative(folder.root()).string();
        if (!entry.is_regular_file()) {
            found[name] = "folder";
            continue;
        }
        const std::string bytes = test_support::read_bytes(entry.path());
        found[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return found;
}

// A folder of `kib` KiB of its own (a small tmpfs, root only); unmounted when done.
class SmallDisk {
public:
    SmallDisk(const fs::path& place, int kib) : place_(place)
    {
        fs::create_directories(place);
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = mount("tmpfs", place.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(place_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path place_;
    bool mounted_ = false;
};

TEST(GdalOutputSafety, AnOutputThatIsAFileOfAnInputIsAUsageErrorAndNothingIsTouched)
{
    const ScratchFolder folder;
    make_site(folder);
    gdal_tool(folder, "gdalbuildvrt -q dem.vrt dem.tif");
    folder.write("dem.tif.aux.xml", "<PAMDataset></PAMDataset>\n");
    struct Case {
        Arguments arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--zones-out", "./basin.gpkg", "dem.tif", "basin.gpkg"}, "--zones-out ./basin.gpkg is also an input"},
        {{"--surface-grid", "./dem.tif", "dem.tif", "basin.gpkg"}, "the DEM dem.tif"},
        {{"--report", "basin.dbf", "dem.tif", "basin.shp"}, "a file of the mask basin.shp"},
        {{"--report", "dem.tif.aux.xml", "dem.tif", "basin.gpkg"}, "a file of the DEM dem.tif"},
        {{"--surface-grid", "dem.tif", "dem.vrt", "basin.gpkg"}, "a file of the DEM dem.vrt"},
        {{"--zones-out", "out.shp", "--report", "out.dbf", "dem.tif", "basin.gpkg"}, "name the same file"},
        {{"--zones-out", "OUT.SHP", "dem.tif", "basin.gpkg"},
         "--zones-out OUT.SHP: GDAL names the files of a Shapefile in lower case (OUT.shp, .shx, .dbf)"},
    };
    const auto before = snapshot(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        const ProgramRun refused = run(folder, c.arguments);
        EXPECT_EQ(refused.exit_code, 2) << refused.errors;
        EXPECT_NE(refused.errors.find(c.said), std::string::npos) << refused.errors;
        EXPECT_EQ(snapshot(folder), before);
    }
}

// A full disk for each driver, and failures of one output once another is
// complete: exit code 1, the earlier files kept, nothing left behind.
TEST(GdalOutputSafety, EveryFailureOfEveryOutputLeavesTheEarlierFilesAndNothingElse)
{
    struct Case {
        const char* what;
        Arguments outputs;
        std::string said;
        bool full_disk = true;
    };
    const std::vector<Case> cases = {
        {"GeoJSON layer on a full disk", {"--zones-out", "small/zones.geojson"}, "small/zones.geojson: cannot be written"},
        {"GML layer on a full disk", {"--zones-out", "small/zones.gml"}, "small/zones.gml: cannot be written"},
        {"KML layer on a full disk", {"--zones-out", "small/zones.kml"}, "small/zones.kml: cannot be written"},
        // The disk's state is said where GDAL says what failed next.
        {"GeoPackage layer on a full disk", {"--zones-out", "small/zones.gpkg"}, "No space left on device"},
        {"Shapefile layer on a full disk", {"--zones-out", "small/zones.shp"}, "No space left on device"},
        {"GeoTIFF grid on a full disk", {"--surface-grid", "small/surface.tif"}, "small/surface.tif: cannot"},
        {"layer done, ASCII grid on a full disk",
         {"--zones-out", "zones.gpkg", "--surface-grid", "small/surface.asc"}, "cannot write small/surface.asc"},
        {"layer done, grid in a missing folder", {"--zones-out", "zones.gpkg", "--surface-grid", "missing/s.tif"},
         "missing/s.tif: cannot be written", false},
        {"a folder has the name of a Shapefile's part", {"--report", "report.txt", "--zones-out", "parts.shp"},
         "a folder has the name", false},
        {"a format without geometry", {"--zones-out", "zones.csv"}, "the CSV format has no geometry", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        make_site(folder);
        const SmallDisk small(folder.path("small"), 8);
        if (c.full_disk && !small.mounted()) {
            std::cout << "[  SKIPPED ] " << c.what << ": no small tmpfs can be mounted here (not root)\n";
            continue;
        }
        for (const std::string name : {"zones.geojson", "zones.gml", "zones.kml", "zones.gpkg", "zones.shp", "surface.tif",
                                       "surface.asc"})
            folder.write("small/" + name, "an earlier output\n");
        folder.write("zones.gpkg", "an earlier layer\n");
        folder.write("report.txt", "an earlier report\n");
        fs::create_directories(folder.path("parts.dbf"));
        const auto before = snapshot(folder);
        Arguments arguments = c.outputs;
        arguments.insert(arguments.end(), {"dem.tif", "basin.gpkg"});
        const ProgramRun failed = run(folder, arguments);
        EXPECT_EQ(failed.exit_code, 1) << failed.errors;
        EXPECT_NE(failed.errors.find(c.said), std::string::npos) << failed.errors;
        EXPECT_EQ(failed.transcript, "");
        EXPECT_EQ(snapshot(folder), before) << "an output was left behind or changed";
    }
}

// Every kind of output named, then one whose name cannot be taken (a folder
// made in its place while the results go to standard output, whose reader
// holds them back meanwhile): each earlier file is back under its name (the
// side files taken away with them too), each file named where there was
// none (the Shapefile's .prj) removed, nothing left behind.
TEST(GdalOutputSafety, ANameThatCannotBeTakenAtTheEndPutsBackEveryOutputNamedBeforeIt)
{
    const ScratchFolder folder;
    test_support::write_many_zones(folder, 30); // 900 polygons: far more text than a pipe holds
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 many.asc dem.tif");
    gdal_tool(folder, "gdal_translate -q -a_srs EPSG:32616 -ot Int16 many_zones.asc zones.tif");
    gdal_tool(folder, "gdal_polygonize.py -q zones.tif -f GPKG cells.gpkg cells value");
    for (const std::string name : {"surface.tif", "surface.tif.aux.xml", "zones.shp", "zones.shx", "zones.dbf",
                                   "zones.qix", "report.txt"})
        folder.write(name, "an earlier " + name + "\n");
    auto expected = snapshot(folder);
    expected["preview.png"] = "folder";
    const std::string line = "cd " + test_support::shell_quoted(folder.root().string()) + " && "
                           + test_support::shell_quoted(ORVANTIS_GAUGE_PATH)
                           + " --quiet --zones --surface-grid surface.tif --zones-out zones.shp --report report.txt"
                             " --preview preview.png dem.tif cells.gpkg 2> .stderr < /dev/null | { dd bs=1 count=1"
                             " of=/dev/null 2> /dev/null; mkdir preview.png; cat > /dev/null; }; exit ${PIPESTATUS[0]}";
    const int status = std::system(("bash -c " + test_support::shell_quoted(line)).c_str());
    const std::string errors = folder.read(".stderr");
    fs::remove(folder.path(".stderr"));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << errors;
    EXPECT_NE(errors.find("cannot write preview.png: Is a directory"), std::string::npos) << errors;
    EXPECT_EQ(snapshot(folder), expected) << "a name taken was not put back, or a file was left behind";
}

// The side files of the dataset an output replaces that the new one does
// not write go with it: GIS tools would read them with the new file (a
// stale .prj puts a grid in a wrong system, a stale .qix fails the spatial
// queries of a Shapefile, an .aux.xml overrides a GeoTIFF's own system).
TEST(GdalOutputSafety, SideFilesTheNewOutputDoesNotWriteGoWithTheFileItReplaces)
{
    struct Case {
        const char* what;
        Arguments arguments;
        std::vector<std::string> earlier; // the earlier dataset's files
        std::vector<std::string> gone;
    };
    const std::vector<Case> cases = {
        {"an ASCII grid's .prj, the DEM having no system",
         {"--surface-grid", "out.asc", test_support::sample_dem, test_support::sample_zone},
         {"out.asc", "out.prj", "out.asc.aux.xml"}, {"out.prj", "out.asc.aux.xml"}},
        {"a Shapefile's index and code page", {"--zones-out", "zones.shp", "dem.tif", "basin.gpkg"},
         {"zones.shp", "zones.shx", "zones.dbf", "zones.prj", "zones.cpg", "zones.qix", "zones.sbn", "zones.sbx"},
         {"zones.cpg", "zones.qix", "zones.sbn", "zones.sbx"}},
        {"a GeoTIFF's .aux.xml and world file", {"--surface-grid", "surface.tif", "dem.tif", "basin.gpkg"},
         {"surface.tif", "surface.tif.aux.xml", "surface.tfw"}, {"surface.tif.aux.xml", "surface.tfw"}},
        {"a GeoPackage's journal", {"--zones-out", "zones.gpkg", "dem.tif", "basin.gpkg"},
         {"zones.gpkg", "zones.gpkg-journal", "zones.gpkg-wal"}, {"zones.gpkg-journal", "zones.gpkg-wal"}},
        {"a preview's .aux.xml", {"--preview", "preview.png", "dem.tif", "basin.gpkg"},
         {"preview.png", "preview.png.aux.xml"}, {"preview.png.aux.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        make_site(folder);
        for (const std::string& name : c.earlier)
            folder.write(name, "a file of the earlier " + c.earlier.front() + "\n");
        const ProgramRun measured = run(folder, c.arguments);
        EXPECT_EQ(measured.exit_code, 0) << measured.errors;
        for (const std::string& name : c.earlier) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), name) != c.gone.end();
            EXPECT_EQ(folder.exists(name), !gone) << name;
            if (!gone) {
                EXPECT_NE(folder.read(name), "a file of the earlier " + c.earlier.front() + "\n") << name;
            }
        }
    }
}

// Each file of a GDAL output that replaces one (a Shapefile's parts, a
// GeoTIFF) takes its permission bits; a part new to the name has those of
// the umask.
TEST(GdalOutputSafety, EveryFileOfAnOutputTakesThePermissionsOfTheFileItReplaces)
{
    const ScratchFolder folder;
    make_site(folder);
    const std::map<std::string, unsigned> earlier = {
        {"zones.shp", 0600}, {"zones.shx", 0640}, {"zones.dbf", 0604}, {"surface.tif", 0660}};
    for (const auto& [name, permissions] : earlier) {
        folder.write(name, "an earlier file\n");
        fs::permissions(folder.path(name), fs::perms(permissions));
    }
    const ProgramRun measured = run_limited(folder, "umask 077", {"--zones-out", "zones.shp", "--surface-grid",
                                                                  "surface.tif", "dem.tif", "basin.gpkg"});
    ASSERT_EQ(measured.exit_code, 0) << measured.errors;
    auto expected = earlier;
    expected["zones.prj"] = 0600;
    for (const auto& [name, permissions] : expected) {
        EXPECT_NE(folder.read(name), "an earlier file\n") << name;
        EXPECT_EQ(static_cast<unsigned>(fs::status(folder.path(name)).permissions()), permissions) << name;
    }
}

TEST(GdalOutputSafety, LimitsOnDescriptorsAndFileSizesAreNamedAndLeaveNothing)
{
    struct Case {
        const char* what;
        std::string limit;
        Arguments outputs;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"file size limit on the GeoTIFF grid", "ulimit -f 64", {"--surface-grid", "surface.tif"},
         "surface.tif: cannot be written"},
        {"file size limit on the layer", "ulimit -f 8", {"--zones-out", "zones.geojson"},
         "file size limit reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        make_site(folder);
        const auto before = snapshot(folder);
        Arguments arguments = c.outputs;
        arguments.insert(arguments.end(), {"--threads", "1", "dem.tif", "basin.gpkg"});
        const ProgramRun failed = run_limited(folder, c.limit, arguments);
        EXPECT_EQ(failed.exit_code, 1) << failed.errors;
        EXPECT_NE(failed.errors.find(c.said), std::string::npos) << failed.errors;
        EXPECT_LT(failed.errors.size(), 1000u) << failed.errors;
        EXPECT_EQ(snapshot(folder), before) << "an output was left behind or changed";
    }
}

// Every limit on descriptors, from too few to open the inputs to enough:
// the run succeeds, or stops with a short message that names the cause, and
// leaves neither its output nor a temporary folder.
TEST(GdalOutputSafety, TooFewDescriptorsAreNamedAndLeaveNothing)
{
    if (test_support::address_sanitizer)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check the run";
    const ScratchFolder folder;
    make_site(folder);
    folder.write("zones.gpkg", "an earlier layer\n");
    const auto before = snapshot(folder);
    int named = 0;
    bool succeeded = false;
    for (int descriptors = 5; descriptors <= 40 && !succeeded; ++descriptors) {
        SCOPED_TRACE(descriptors);
        const ProgramRun limited = run_limited(folder, "ulimit -n " + std::to_string(descriptors),
                                               {"--threads", "1", "--zones-out", "zones.gpkg", "dem.tif", "basin.gpkg"});
        succeeded = limited.exit_code == 0;
        if (succeeded)
            break;
        EXPECT_EQ(limited.exit_code, 1) << limited.errors;
        EXPECT_LT(limited.errors.size(), 500u) << limited.errors;
        named += limited.errors.find("too many open files") != std::string::npos ? 1 : 0;
        EXPECT_EQ(snapshot(folder), before) << "an output was left behind or changed";
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(named, 0);
}

// A signal while the GIS program, handed the run by exec, has every output
// under its temporary name: all of them are removed.
TEST(GdalOutputSafety, SignalsRemoveEveryTemporaryOfTheGisProgram)
{
    const ScratchFolder folder;
    gdal_tool(folder, "gdal_create -q -of GTiff -outsize 4000 4000 -ot Float32 -burn 7 -a_srs EPSG:32616 "
                      "-a_ullr 700000 4100000 760000 4040000 dem.tif");
    folder.write("area.geojson",
                 "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": {\"name\": "
                 "\"EPSG:32616\"}}, \"features\": [{\"type\": \"Feature\", \"properties\": {}, \"geometry\": "
                 "{\"type\": \"Polygon\", \"coordinates\": [[[701000, 4099000], [759000, 4099000], [759000, 4041000], "
                 "[701000, 4041000], [701000, 4099000]]]}}]}\n");
    const auto temporaries = [&] {
        int found = 0;
        for (const auto& entry : fs::directory_iterator(folder.root()))
            found += entry.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
        return found;
    };
    // Starts a run and stops it once its three temporaries are there; false
    // when the run was over first (a loaded machine may not look in time).
    const auto stopped_with_its_temporaries = [&](pid_t& child) {
        child = fork();
        if (child == 0) {
            if (chdir(folder.root().c_str()) != 0 || !std::freopen("/dev/null", "w", stdout))
                _exit(99);
            execl(ORVANTIS_GAUGE_PATH, ORVANTIS_GAUGE_PATH, "--threads", "1", "--report", "report.txt",
                  "--surface-grid", "surface.asc", "--zones-out", "zones.gpkg", "dem.tif", "area.geojson", nullptr);
            _exit(98);
        }
        bool all_made = false;
        for (int wait = 0; wait < 2000 && !all_made; ++wait) {
            all_made = temporaries() == 3;
            if (!all_made)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(child, SIGSTOP);
        if (all_made)
            return true;
        kill(child, SIGCONT);
        waitpid(child, nullptr, 0);
        for (const char* output : {"report.txt", "surface.asc", "zones.gpkg"})
            fs::remove(folder.path(output));
        return false;
    };
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        pid_t child = 0;
        bool stopped = false;
        for (int attempt = 0; attempt < 5 && !stopped; ++attempt)
            stopped = stopped_with_its_temporaries(child);
        ASSERT_TRUE(stopped) << "the run was over before it could be stopped, five times";
        kill(child, number);
        kill(child, SIGCONT);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
        EXPECT_EQ(temporaries(), 0);
    }
}

// A Shapefile written by --zones-out and measured again: its result fields,
// cut to ten characters, are filled again (no surface__1 beside a stale
// surface_3d), every real reading back as the double of the JSON results.
TEST(GdalOutputSafety, ShapefileMeasuredAgainFillsItsFieldsWithEveryDigit)
{
    const ScratchFolder folder;
    make_site(folder);
    ProgramRun first = run(folder, {"--zones-out", "once.shp", "dem.tif", "basin.gpkg"});
    ASSERT_EQ(first.exit_code, 0) << first.errors;
    const ProgramRun again = run(folder, {"--format", "json", "--zones-out", "twice.shp", "dem.tif", "once.shp"});
    ASSERT_EQ(again.exit_code, 0) << again.errors;
    const nlohmann::json results = nlohmann::json::parse(again.transcript);
    GDALAllRegister();
    const auto field_names = [&](const std::string& name) {
        const GDALDatasetUniquePtr dataset(GDALDataset::Open(folder.path(name).c_str(), GDAL_OF_VECTOR));
        std::vector<std::string> names;
        if (!dataset)
            return names;
        const OGRFeatureDefn& fields = *dataset->GetLayer(0)->GetLayerDefn();
        for (int k = 0; k < fields.GetFieldCount(); ++k)
            names.push_back(fields.GetFieldDefn(k)->GetNameRef());
        return names;
    };
    EXPECT_EQ(field_names("twice.shp"), field_names("once.shp"));
    EXPECT_FALSE(field_names("once.shp").empty());
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(folder.path("twice.shp").c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(dataset);
    OGRLayer* layer = dataset->GetLayer(0);
    const auto& zone = results["zones"][0];
    int measured = 0;
    for (const auto& feature : *layer) {
        if (!feature->IsFieldSetAndNotNull(feature->GetFieldIndex("pixels")))
            continue;
        ++measured;
        EXPECT_EQ(feature->GetFieldAsDouble("surface_3d"), zone["surface_3d_m2"].get<double>());
        EXPECT_EQ(feature->GetFieldAsDouble("roughness_"), zone["roughness_index_percent"].get<double>());
        EXPECT_EQ(feature->GetFieldAsDouble("pratt_m2"), zone["pratt_m2"].get<double>());
    }
    EXPECT_GT(measured, 0);
}

} // namespace

namespace {

// A GeoTIFF of 3 x 2147483647 (sparse, 8 MB): the chunks are counted in 64
// bits and the run starts; a surface grid that cannot grow beyond 1 KiB stops
// it at its first chunk.
TEST(GdalOutputSafety, GeoTiffOfTheMostRowsRunsAndAFailingGridStopsItAtOnce)
{
    const ScratchFolder folder;
    gdal_tool(folder, "gdal_create -q -of GTiff -outsize 3 2147483647 -ot Byte -burn 0 -co SPARSE_OK=TRUE "
                      "-co BIGTIFF=YES -a_srs EPSG:32616 -a_ullr 0 2147483647 3 0 tall.tif");
    const ProgramRun failed = run_limited(folder, "ulimit -f 1", {"--surface-grid", "surface.asc", "tall.tif", "tall.tif"});
    EXPECT_EQ(failed.exit_code, 1) << failed.errors;
    EXPECT_NE(failed.errors.find("cannot write surface.asc: file size limit reached"), std::string::npos) << failed.errors;
    for (const auto& entry : fs::directory_iterator(folder.root()))
        EXPECT_NE(entry.path().filename().string().rfind("surface.asc", 0), 0u) << entry.path();
}

} // namespace
