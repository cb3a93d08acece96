// The georeferenced outputs, read back through GDAL.
#include "gdal_outputs.h"
#include "gdal_raster.h"
#include "gdal_tools.h"
#include "gdal_vector_mask.h"
#include "platform.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

using test_support::gdal_tool;
using test_support::ScratchFolder;

// Names an output as the only change of a run.
template <typename Output>
void commit_alone(Output& output)
{
    // The output gets the open set of changes first and the set is committed after it. If
    // output.commit throws, as it must for a half-written grid, changes.commit() is not reached.
    platform::NameChanges changes;
    output.commit(changes);
    changes.commit();
}

// A north-up grid of 75 m cells in EPSG:32616, upper left corner at (732000, 4068000). The cell in
// row 2, column 3 has its upper left corner at x = 732000 + 3 * 75 = 732225 and y = 4068000 - 2 *
// 75 = 4067850.
raster::RasterInfo utm_grid(int rows, int columns)
{
    raster::RasterInfo grid;
    grid.rows = rows;
    grid.columns = columns;
    grid.has_cell_size = true;
    grid.cell_size = 75.0;
    grid.georeferenced = true;
    // GDAL's order: x of the corner, cell width, row rotation, y of the corner, column rotation,
    // cell height. The height is negative because rows run south while y grows north.
    grid.geotransform = {732000.0, 75.0, 0.0, 4068000.0, 0.0, -75.0};
    OGRSpatialReference system;
    system.importFromEPSG(32616);
    // exportToWkt allocates the text and leaves it to the caller, so it is copied into the grid
    // before CPLFree releases it.
    char* wkt = nullptr;
    system.exportToWkt(&wkt);
    grid.projection_wkt = wkt;
    CPLFree(wkt);
    return grid;
}

// A surface of every pixel that no rounding would keep: row, column and a third.
double surface_at(int row, int column)
{
    // A third has no finite binary form, so a value passed through single precision or short text
    // would not compare equal. With fewer than 1000 columns each pixel also has its own value: row
    // 2, column 5 gives 2005.333..., so a swapped or shifted pixel shows.
    return row * 1000.0 + column + 1.0 / 3.0;
}

// Leaves out one pixel in three along each row, shifted by one from row to row: (0, 0) and (1, 2)
// are outside, (0, 1) and (1, 1) inside. Every row of three or more columns therefore mixes values
// and nodata.
bool inside_at(int row, int column)
{
    return (row + column) % 3 != 0;
}

// Writes a grid of surfaces through the sink, row by row.
void write_surfaces(gdal_output::GdalSurfaceGrid& grid, int rows, int columns)
{
    std::vector<double> surfaces(static_cast<std::size_t>(columns));
    // A plain array, because std::vector<bool> packs its elements into bits and cannot give the
    // bool pointer that surface_row takes.
    std::unique_ptr<bool[]> inside(new bool[static_cast<std::size_t>(columns)]);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            surfaces[static_cast<std::size_t>(column)] = surface_at(row, column);
            inside[static_cast<std::size_t>(column)] = inside_at(row, column);
        }
        // Both buffers are filled again for the next row, so these pointers stand for this row
        // only during the call.
        grid.surface_row(row, surfaces.data(), inside.get());
    }
}

// Lists temporaries and side files along with the outputs, so comparing the whole list also shows
// anything left behind. The names are sorted because a directory iterator promises no order.
std::vector<std::string> files_in(const ScratchFolder& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GdalOutputs, SurfaceGeoTiffReadsBackWithTheDemsGridAndDoubles)
{
    const ScratchFolder folder;
    const int rows = 300; // more than one band of 256-row tiles, the last partial
    // Two tiles across, the second only 270 - 256 = 14 columns wide, so partial tiles occur at the
    // right edge as well as at the bottom.
    const int columns = 270;
    const raster::RasterInfo dem = utm_grid(rows, columns);
    const std::string path = folder.path("surface.tif").string();
    {
        // The inner block destroys the grid before the folder is listed and the file opened, so
        // whatever its destructor does has happened by then.
        gdal_output::GdalSurfaceGrid grid(path, dem, 75.0, 3);
        write_surfaces(grid, rows, columns);
        commit_alone(grid);
    }
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"surface.tif"});

    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(dataset);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    // The exact comparison of every pixel below can hold only if the band stores doubles.
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float64);
    int block_columns = 0;
    int block_rows = 0;
    band->GetBlockSize(&block_columns, &block_rows);
    EXPECT_EQ(block_columns, 256);
    EXPECT_EQ(block_rows, 256);
    EXPECT_STREQ(dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");

    gdal_input::GdalRasterReader reader(path, {});
    const raster::RasterInfo& info = reader.info();
    EXPECT_EQ(info.geotransform, dem.geotransform);
    // The systems are compared as objects, not as text: a GeoTIFF keeps its system as keys, and
    // the WKT rebuilt from them may be worded differently for the same system.
    OGRSpatialReference written(info.projection_wkt.c_str());
    OGRSpatialReference expected(dem.projection_wkt.c_str());
    EXPECT_TRUE(written.IsSame(&expected));
    EXPECT_TRUE(info.has_nodata);
    EXPECT_EQ(info.nodata, gdal_output::surface_nodata);
    std::vector<double> row(static_cast<std::size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        // The reader is given no row number: each call hands out the next row, so the loop must
        // run from row 0 upwards without skipping.
        double* rows_out[1] = {row.data()};
        reader.read_rows(rows_out, 1);
        for (int c = 0; c < columns; ++c)
            ASSERT_EQ(row[static_cast<std::size_t>(c)], inside_at(r, c) ? surface_at(r, c) : -9999.0)
                << "row " << r << ", column " << c;
    }
}

TEST(GdalOutputs, SurfaceGridOfADemWithoutGeoreferencingStartsAtZero)
{
    const ScratchFolder folder;
    raster::RasterInfo raw;
    raw.rows = 4;
    raw.columns = 5;
    const std::string path = folder.path("surface.tif").string();
    // The cell size of 2.5 comes from the argument, as the raster has none. The grid's lower left
    // corner is put at (0, 0), so the top edge expected below is 4 rows * 2.5 = 10.
    gdal_output::GdalSurfaceGrid grid(path, raw, 2.5, 1);
    write_surfaces(grid, 4, 5);
    commit_alone(grid);
    // The grid is still alive here, so the commit alone must leave a complete file that can be
    // opened.
    gdal_input::GdalRasterReader reader(path, {});
    EXPECT_EQ(reader.info().geotransform, (std::array<double, 6>{0.0, 2.5, 0.0, 10.0, 0.0, -2.5}));
}

// Covers a grid dropped without a commit, one committed with rows lacking, and two that must fail
// in the constructor.
TEST(GdalOutputs, NothingIsLeftWhenTheOutputIsNotWhole)
{
    const ScratchFolder folder;
    const raster::RasterInfo dem = utm_grid(10, 10);
    {
        // With no commit, the destructor alone has to clear away what was written.
        gdal_output::GdalSurfaceGrid grid(folder.path("surface.tif").string(), dem, 75.0, 1);
        write_surfaces(grid, 5, 10); // the run stops half way
    }
    EXPECT_EQ(files_in(folder), std::vector<std::string>{});
    {
        gdal_output::GdalSurfaceGrid grid(folder.path("surface.tif").string(), dem, 75.0, 1);
        write_surfaces(grid, 5, 10);
        // Only 5 of the 10 rows were given, so the commit must refuse instead of giving the name
        // to a partial grid.
        EXPECT_THROW(commit_alone(grid), gdal_output::WriteError);
    }
    EXPECT_EQ(files_in(folder), std::vector<std::string>{});

    const std::string missing_folder = folder.path("no/such/surface.tif").string();
    try {
        gdal_output::GdalSurfaceGrid grid(missing_folder, dem, 75.0, 1);
        // Reached only if the constructor did not throw. Without it, a grid that was wrongly
        // accepted would let the test pass.
        ADD_FAILURE() << "a surface grid was made in a folder that does not exist";
    } catch (const gdal_output::WriteError& error) {
        // rfind with position 0 can match only at the start, so the message has to begin with the
        // full path the caller gave.
        EXPECT_EQ(std::string(error.what()).rfind(missing_folder + ": cannot be written", 0), 0u) << error.what();
    }
    try {
        gdal_output::GdalSurfaceGrid grid(folder.path("surface.xyz").string(), dem, 75.0, 1);
        ADD_FAILURE() << "a surface grid was made in an unknown format";
    } catch (const gdal_output::WriteError& error) {
        EXPECT_NE(std::string(error.what()).find("no raster format"), std::string::npos) << error.what();
    }
    EXPECT_EQ(files_in(folder), std::vector<std::string>{});
}

// Two zones of polygons: "A" twice, "B" once, and one feature without a name.
void make_parcels(const ScratchFolder& folder)
{
    // A square on the grid's diagonal covering rows and columns first to last, both included,
    // hence last + 1 for the far edges. square(1, 4) runs from x = 732075 to 732375 and from y =
    // 4067925 down to 4067625, an area of 300 * 300 = 90000 m2. The ring ends on its first point,
    // as WKT requires.
    const auto square = [](int first, int last) {
        const auto x = [](int column) { return std::to_string(732000 + 75 * column); };
        const auto y = [](int row) { return std::to_string(4068000 - 75 * row); };
        return "POLYGON ((" + x(first) + " " + y(first) + ", " + x(last + 1) + " " + y(first) + ", " + x(last + 1) + " "
             + y(last + 1) + ", " + x(first) + " " + y(last + 1) + ", " + x(first) + " " + y(first) + "))";
    };
    // The shapes are quoted because WKT contains commas. The second A, square(2, 3), lies wholly
    // inside the first.
    folder.write("parcels.csv", "WKT,name,owner\n\"" + square(1, 4) + "\",A,x\n\"" + square(6, 7) + "\",B,y\n\""
                                    + square(2, 3) + "\",A,z\n\"" + square(8, 8) + "\",,w\n");
    // EMPTY_STRING_AS_NULL turns the last feature's empty name into a null, so it belongs to no
    // zone instead of forming one called "". KEEP_GEOM_COLUMNS=NO keeps the WKT text out of the
    // attributes.
    gdal_tool(folder, "ogr2ogr -q -a_srs EPSG:32616 -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -oo EMPTY_STRING_AS_NULL=YES "
                      "-nln parcels parcels.gpkg parcels.csv");
}

TEST(GdalOutputs, ZonesLayerCarriesTheFeaturesWithTheirZonesFigures)
{
    const ScratchFolder folder;
    make_parcels(folder);
    gdal_input::VectorMaskSettings settings;
    settings.zones = true;
    settings.zone_field = "name";
    gdal_input::VectorMaskReader mask(folder.path("parcels.gpkg").string(), settings, "dem.tif", utm_grid(20, 20));
    // Both A polygons share one zone and the nameless feature makes none: four features, two
    // zones.
    ASSERT_EQ(mask.zones().size(), 2u);
    // Only B has a result. A is a zone without one and the last feature has no zone, so the layer
    // must tell three cases apart: figures, a count of 0, and null.
    std::vector<zones::ZoneResult> results(1);
    results[0].value = 2; // B; A has no pixel here
    results[0].sums = {4, 4, 26, 6000.5};
    // The layer is destroyed when the lambda returns, so each file is finished with before it is
    // opened for reading.
    const auto write_zones_layer = [&](const std::string& path) {
        gdal_output::ZonesLayer layer(path, mask);
        layer.write(results, 75.0, nullptr);
        commit_alone(layer);
    };
    for (const char* name : {"zones.gpkg", "zones.geojson", "zones.shp"}) {
        write_zones_layer(folder.path(name).string());
        const GDALDatasetUniquePtr dataset(GDALDataset::Open(folder.path(name).string().c_str(), GDAL_OF_VECTOR));
        ASSERT_TRUE(dataset) << name;
        OGRLayer* layer = dataset->GetLayer(0);
        ASSERT_EQ(layer->GetFeatureCount(), 4) << name;
        // GetEPSGGeogCS gives the geographic system beneath a projected one, so a layer in UTM on
        // WGS 84 and one in plain WGS 84 longitude and latitude both pass.
        EXPECT_TRUE(layer->GetSpatialRef() != nullptr && layer->GetSpatialRef()->GetEPSGGeogCS() == 4326) << name;
        std::vector<std::string> owners;
        std::vector<std::string> areas; // each feature's own, by the field's name in the format
        for (auto& feature : *layer) {
            owners.push_back(feature->GetFieldAsString("owner"));
            // A Shapefile cuts field names to ten characters, so polygon_area_m2 becomes
            // polygon_ar. GetFieldIndex returns -1 for a name it lacks, and the larger of the two
            // is the index of the field that exists.
            const int area = std::max(feature->GetFieldIndex("polygon_area_m2"), feature->GetFieldIndex("polygon_ar"));
            ASSERT_GE(area, 0) << name;
            areas.push_back(feature->IsFieldSetAndNotNull(area) ? std::to_string(feature->GetFieldAsDouble(area)) : "null");
            ASSERT_NE(feature->GetGeometryRef(), nullptr);
            const std::string zone = feature->GetFieldAsString("name");
            const int pixels = feature->GetFieldIndex("pixels");
            const int surface = std::max(feature->GetFieldIndex("surface_3d_m2"), feature->GetFieldIndex("surface_3d"));
            ASSERT_GE(surface, 0) << name;
            if (zone == "B") {
                EXPECT_EQ(feature->GetFieldAsInteger64(pixels), 4) << name;
                // Four pixels of 75 * 75 = 5625 m2, using the cell size passed to write.
                EXPECT_EQ(feature->GetFieldAsDouble("classic_m2"), 4 * 5625.0) << name;
                EXPECT_EQ(feature->GetFieldAsDouble(surface), 6000.5) << name;
            } else if (zone == "A") {
                EXPECT_EQ(feature->GetFieldAsInteger64(pixels), 0) << name;
            } else {
                EXPECT_FALSE(feature->IsFieldSetAndNotNull(pixels)) << name;
            }
        }
        EXPECT_EQ(owners, (std::vector<std::string>{"x", "y", "z", "w"})) << name;
        // Each feature has the area of its own polygon, not the zone's total: the two A features
        // keep 90000 and 22500 apart. The feature without a zone has null although its square
        // covers 5625 m2.
        EXPECT_EQ(areas, (std::vector<std::string>{"90000.000000", "22500.000000", "22500.000000", "null"})) << name;
    }
    // Comes before the search for temporaries, so that search also covers a layer that failed.
    EXPECT_THROW(write_zones_layer(folder.path("zones.xyz").string()), gdal_output::WriteError);
    for (const std::string& name : files_in(folder))
        EXPECT_TRUE(name.find(".tmp-") == std::string::npos) << "left behind: " << name;
    EXPECT_TRUE(folder.exists("zones.dbf") && folder.exists("zones.shx") && folder.exists("zones.prj"));
}

} // namespace

namespace {

// `count` polygons of many sizes, overlapping, at coordinates that single
// precision does not hold, after one without a geometry and one empty.
void make_many_parcels(const std::string& path, int count)
{
    // The lookup below finds only registered drivers, so GDAL has to be started first. The
    // function must keep returning void, as the ASSERT macros return without a value.
    gdal_input::start_gdal();
    GDALDriver* const driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    ASSERT_NE(driver, nullptr);
    const GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference system;
    system.importFromEPSG(32616);
    OGRLayer* const layer = dataset->CreateLayer("parcels", &system, wkbPolygon, nullptr);
    ASSERT_NE(layer, nullptr);
    // One transaction for all the inserts; otherwise SQLite would commit each feature on its own,
    // which is far slower.
    ASSERT_EQ(dataset->StartTransaction(), OGRERR_NONE);
    OGRFeature feature(layer->GetLayerDefn());
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    // CreateFeature stores the new ID in the feature. Unless it is cleared, the next call would
    // ask for the same ID again instead of a fresh one.
    feature.SetFID(OGRNullFID);
    // SetGeometry copies the shape, so the temporary polygon may be destroyed at the end of the
    // statement.
    feature.SetGeometry(std::make_unique<OGRPolygon>().get());
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    for (int k = 0; k < count; ++k) {
        // Rows of 61 triangles, with a small drift so that coordinates do not repeat. For k = 100:
        // x = 732000 + 39 * 23.7 + 1.3 = 732925.6, y = 4068000 - 1 * 31.3 - 1.1 = 4067967.6 and
        // size = 5 + 100 / 3 = 38.33. Near y = 4068000 single precision moves in steps of 0.25, so
        // these values must be rounded in the index.
        const double x = 732000.0 + (k % 61) * 23.7 + k * 0.013;
        const double y = 4068000.0 - (k / 61) * 31.3 - k * 0.011;
        const double size = 5.0 + (k * 37 % 200) / 3.0;
        OGRLinearRing ring;
        ring.addPoint(x, y);
        ring.addPoint(x + size, y);
        ring.addPoint(x + size, y - size / 2);
        ring.addPoint(x, y);
        OGRPolygon polygon;
        polygon.addRing(&ring);
        feature.SetFID(OGRNullFID);
        feature.SetGeometry(&polygon);
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    ASSERT_EQ(dataset->CommitTransaction(), OGRERR_NONE);
}

// Returns each row as one string, its fields joined by spaces. A statement with no result set and
// one that fails both give an empty list, so the effect of a CREATE or INSERT shows only in later
// queries.
std::vector<std::string> rows_of(GDALDataset& dataset, const std::string& sql)
{
    std::vector<std::string> rows;
    OGRLayer* const result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (result == nullptr)
        return rows;
    for (auto& row : *result) {
        std::string text;
        for (int k = 0; k < row->GetFieldCount(); ++k)
            text += std::string(k == 0 ? "" : " ") + row->GetFieldAsString(k);
        rows.push_back(text);
    }
    // A result set belongs to the dataset that made it and must be given back to that dataset,
    // after the last row has been read.
    dataset.ReleaseResultSet(result);
    return rows;
}

// Finds the features of a window in two ways that must agree: through the layer's spatial filter,
// or by reading every feature and testing its shape against the rectangle.
std::set<GIntBig> features_in(OGRLayer& layer, const OGREnvelope& window, bool by_index)
{
    std::set<GIntBig> found;
    OGRLinearRing ring;
    for (const auto& [x, y] : {std::pair{window.MinX, window.MinY}, {window.MaxX, window.MinY},
                               {window.MaxX, window.MaxY}, {window.MinX, window.MaxY}, {window.MinX, window.MinY}})
        ring.addPoint(x, y);
    OGRPolygon rectangle;
    rectangle.addRing(&ring);
    layer.SetSpatialFilter(by_index ? &rectangle : nullptr);
    for (auto& feature : layer) {
        const OGRGeometry* const geometry = feature->GetGeometryRef();
        // Without a filter the features with no shape or an empty one turn up too, and they lie in
        // no window.
        if (geometry != nullptr && !geometry->IsEmpty() && (by_index || geometry->Intersects(&rectangle)))
            found.insert(feature->GetFID());
    }
    // The filter stays with the layer, so it is cleared to keep it from narrowing later reads.
    layer.SetSpatialFilter(nullptr);
    return found;
}

} // namespace

// The spatial index of a GeoPackage layer of three levels of nodes: SQLite
// finds it sound, it holds every box as SQLite's own inserts keep them, finds
// the features of a window, and is kept by later edits.
TEST(GdalOutputs, ZonesLayerSpatialIndexHoldsEveryFeatureAsSqliteWould)
{
    const ScratchFolder folder;
    // At 51 entries a node, 3000 boxes need 59 leaves. These are more than one root can hold, so a
    // level of 2 nodes comes between.
    constexpr int polygons = 3000; // more than 51 x 51: a root, nodes, leaves
    make_many_parcels(folder.path("many.gpkg").string(), polygons);
    gdal_input::VectorMaskSettings settings;
    settings.zones = true;
    gdal_input::VectorMaskReader mask(folder.path("many.gpkg").string(), settings, "dem.tif", utm_grid(100, 100));
    {
        gdal_output::ZonesLayer layer(folder.path("zones.gpkg").string(), mask);
        layer.write({}, 75.0, nullptr);
        commit_alone(layer);
    }
    // Opened for update because the test later makes a table of its own and adds a feature.
    const GDALDatasetUniquePtr dataset(
        GDALDataset::Open(folder.path("zones.gpkg").string().c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(rows_of(*dataset, "SELECT rtreecheck('rtree_parcels_geom')"), std::vector<std::string>{"ok"});
    // The stored count includes the two features without a usable shape, 3002 in all, while the
    // index holds only the 3000 with a box.
    EXPECT_EQ(rows_of(*dataset, "SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'parcels'"),
              std::vector<std::string>{std::to_string(polygons + 2)});
    // An entry takes 24 bytes: 8 for the ID and four 4-byte bounds. A node of 51 has 4 bytes of
    // header and 51 * 24 = 1224 of entries, and the whole-number division 1228 / 24 drops the
    // header.
    EXPECT_EQ(rows_of(*dataset, "SELECT max(length(data) / 24) FROM rtree_parcels_geom_node"),
              std::vector<std::string>{"51"});
    // The counts are whole numbers in fields of 64-bit integers, however they were bound.
    EXPECT_EQ(rows_of(*dataset, "SELECT DISTINCT typeof(pixels) || ' ' || typeof(perimeter_pixels) || ' ' || "
                                "typeof(nodata_pixels_outside) || ' ' || typeof(classic_m2) FROM parcels ORDER BY 1"),
              (std::vector<std::string>{"integer integer integer null", "null null null null"}));
    {
        OGRFeatureDefn& fields = *dataset->GetLayer(0)->GetLayerDefn();
        for (const char* count : {"pixels", "perimeter_pixels", "interior_pixels", "border_pixels",
                                  "pixels_taken_by_later_features", "nodata_pixels_outside"})
            EXPECT_EQ(fields.GetFieldDefn(fields.GetFieldIndex(count))->GetType(), OFTInteger64) << count;
    }
    rows_of(*dataset, "CREATE VIRTUAL TABLE inserted USING rtree(id, minx, maxx, miny, maxy)");
    // Fills a second index through SQLite's own inserts as the reference. The condition leaves out
    // the two features that have no box.
    rows_of(*dataset, "INSERT INTO inserted SELECT fid, ST_MinX(geom), ST_MaxX(geom), ST_MinY(geom), ST_MaxY(geom) "
                      "FROM parcels WHERE geom IS NOT NULL AND NOT ST_IsEmpty(geom)");
    const std::string boxes = "SELECT id, minx, maxx, miny, maxy FROM ";
    const std::vector<std::string> packed = rows_of(*dataset, boxes + "rtree_parcels_geom ORDER BY id");
    EXPECT_EQ(packed.size(), static_cast<std::size_t>(polygons));
    // Both lists are ordered by ID because the two trees may arrange their nodes differently.
    // Equal text means the bounds were rounded to single precision in the same way.
    EXPECT_EQ(packed, rows_of(*dataset, boxes + "inserted ORDER BY id"));
    rows_of(*dataset, "DROP TABLE inserted");
    OGRLayer* const layer = dataset->GetLayer(0);
    const auto envelope = [](double min_x, double max_x, double min_y, double max_y) {
        OGREnvelope box;
        box.MinX = min_x;
        box.MaxX = max_x;
        box.MinY = min_y;
        box.MaxY = max_y;
        return box;
    };
    // A block, a strip only 20 m high, and a window around the whole layer.
    for (const OGREnvelope& window : {envelope(732100.0, 732300.0, 4066000.0, 4067000.0),
                                      envelope(733000.0, 733500.0, 4066500.0, 4066520.0),
                                      envelope(700000.0, 800000.0, 4000000.0, 4100000.0)}) {
        const std::set<GIntBig> by_index = features_in(*layer, window, true);
        // Two empty sets would be equal too, so the comparison counts only if the window holds
        // something.
        EXPECT_FALSE(by_index.empty());
        EXPECT_EQ(by_index, features_in(*layer, window, false));
    }
    OGRFeature added(layer->GetLayerDefn());
    OGRPoint point(732001.0, 4067999.0);
    added.SetGeometry(&point);
    ASSERT_EQ(layer->CreateFeature(&added), OGRERR_NONE);
    // One more than the boxes written: the new point has entered the index.
    EXPECT_EQ(rows_of(*dataset, "SELECT count(*) FROM rtree_parcels_geom"),
              std::vector<std::string>{std::to_string(polygons + 1)});
    // The count alone would not show a damaged node, so the structure is checked again after the
    // edit.
    EXPECT_EQ(rows_of(*dataset, "SELECT rtreecheck('rtree_parcels_geom')"), std::vector<std::string>{"ok"});
}
