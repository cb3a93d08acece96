// Georeferenced outputs (see gdal_outputs.h).
#include "gdal_outputs.h"

#include "estimators.h"
#include "gdal_raster.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace gdal_output {

namespace {

namespace fs = std::filesystem;

// Each failure in the code below leaves through here. The path given is the one the user knows,
// the target or the mask, so the message never shows the temporary folder's name.
[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw WriteError(path + ": " + what);
}

// GDAL keeps its last error until it is reset, so the callers clear it with CPLErrorReset before
// the calls they check. Otherwise an older message could be given as the reason.
std::string last_gdal_error()
{
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? std::string(message) : std::string("GDAL gave no reason");
}

// Gives the extension in lower case and without its dot: "Grid.TIF" gives "tif", "a.tar.gz" gives
// "gz", and a name without an extension gives an empty string.
std::string extension_of(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // std::tolower is undefined for negative values, which a plain char can hold for bytes beyond
    // ASCII, hence the cast to unsigned char.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The driver that writes files with the extension of `path`: the usual one
// for the common extensions, else the first that lists the extension.
GDALDriver* driver_for(const std::string& path, bool raster)
{
    // The drivers have to be registered before the driver manager is asked for one.
    gdal_input::start_gdal();
    const std::string extension = extension_of(path);
    static const std::map<std::string, std::string> raster_drivers = {
        {"tif", "GTiff"}, {"tiff", "GTiff"}, {"img", "HFA"}, {"gpkg", "GPKG"}, {"nc", "netCDF"}};
    static const std::map<std::string, std::string> vector_drivers = {
        {"gpkg", "GPKG"}, {"shp", "ESRI Shapefile"}, {"geojson", "GeoJSON"}, {"json", "GeoJSON"},
        {"fgb", "FlatGeobuf"}, {"kml", "KML"}, {"gml", "GML"}, {"sqlite", "SQLite"}};
    const auto& known = raster ? raster_drivers : vector_drivers;
    GDALDriverManager& drivers = *GetGDALDriverManager();
    // A known extension never falls through to the search below: if this GDAL was built without
    // that driver, the result is null and the caller reports it.
    if (const auto found = known.find(extension); found != known.end())
        return drivers.GetDriverByName(found->second.c_str());
    if (extension.empty())
        return nullptr;
    for (int k = 0; k < drivers.GetDriverCount(); ++k) {
        GDALDriver* driver = drivers.GetDriver(k);
        // The search takes only drivers of the wanted kind that can create a dataset from nothing.
        // Those that can only copy an existing one are passed over.
        if (driver->GetMetadataItem(raster ? GDAL_DCAP_RASTER : GDAL_DCAP_VECTOR) == nullptr
            || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
            continue;
        const char* listed = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
        // GDAL lists a driver's extensions in one string separated by spaces. CPLStringList takes
        // over the token array and frees it.
        const CPLStringList extensions(CSLTokenizeString(listed != nullptr ? listed : ""));
        for (int e = 0; e < extensions.size(); ++e)
            if (EQUAL(extensions[e], extension.c_str()))
                return driver;
    }
    return nullptr;
}

// The deleter of the surface grid's dataset pointer. Closing is also what makes GDAL flush what it
// still holds, so errors can first appear here.
void close_dataset(GDALDataset* dataset)
{
    if (dataset != nullptr)
        GDALClose(GDALDataset::ToHandle(dataset));
}

// The grid of the DEM as a geotransform: its own, else its lower-left corner
// (0 0 for a raw DEM) and the pixel size of the run, as the ASCII surface grid has.
std::array<double, 6> grid_of(const raster::RasterInfo& dem, double pixel_size)
{
    if (dem.georeferenced)
        return dem.geotransform;
    // The origin of a geotransform is the upper-left corner, so the grid's height is added to
    // y_min and the row step is negative. With y_min 100, 50 rows and a pixel size of 2, the top
    // lies at 200 and each row goes down by 2.
    return {dem.x_min, pixel_size, 0.0, dem.y_min + dem.rows * pixel_size, 0.0, -pixel_size};
}

} // namespace

// ---------------------------------------------------------------- temporary output

TemporaryOutput::TemporaryOutput(const std::string& target) : target_(target)
{
    // The folder is made beside the target so that the final rename stays within one file system.
    // A bare file name has an empty parent path, which stands for the current folder.
    const fs::path place = fs::path(target).parent_path().empty() ? fs::path(".") : fs::path(target).parent_path();
    std::string name = ".";
    name.append(fs::path(target).filename().string()).append(".tmp-XXXXXX");
    // For out/zones.shp the pattern is out/.zones.shp.tmp-XXXXXX. mkdtemp replaces the X's in the
    // string itself, so the string must be writable and holds the real name afterwards.
    std::string pattern = (place / name).string();
    if (mkdtemp(pattern.data()) == nullptr)
        fail(target, "cannot be written: no temporary folder can be made beside it (" + std::string(std::strerror(errno)) + ")");
    folder_ = pattern;
    // The file keeps its final name inside the folder, so the driver sees the right extension and
    // companion files, such as the .dbf and .shx of a shapefile, get their final names too.
    path_ = (fs::path(folder_) / fs::path(target).filename()).string();
}

// Runs after success and failure alike. Without a commit it discards whatever was written; after
// one, only the emptied folder is left to remove. The error code overload keeps the destructor
// from throwing.
TemporaryOutput::~TemporaryOutput()
{
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Moves everything in the folder, not just the named file, because a driver may write several. The
// dataset must be closed first, or data still held by GDAL would be lacking. A file that already
// has the name is replaced.
void TemporaryOutput::commit()
{
    const fs::path place = fs::path(target_).parent_path().empty() ? fs::path(".") : fs::path(target_).parent_path();
    std::error_code error;
    for (const fs::directory_entry& file : fs::directory_iterator(folder_, error)) {
        fs::rename(file.path(), place / file.path().filename(), error);
        if (error)
            fail(target_, "cannot be given its name (" + error.message() + ")");
    }
    // Reached with an error when the folder itself could not be listed, in which case the loop
    // body never ran.
    if (error)
        fail(target_, "cannot be given its name (" + error.message() + ")");
    committed_ = true;
}

// ---------------------------------------------------------------- surface grid

bool surface_grid_through_gdal(const std::string& path)
{
    // Only .asc, in upper or lower case, is kept away from GDAL. A path without an extension does
    // come here, and the constructor below then refuses it.
    return extension_of(path) != "asc";
}

GdalSurfaceGrid::GdalSurfaceGrid(const std::string& path, const raster::RasterInfo& dem, double pixel_size, int threads)
    : path_(path), output_(path), dataset_(nullptr, close_dataset), rows_(dem.rows), columns_(dem.columns)
{
    GDALDriver* driver = driver_for(path, true);
    // The second test matters for the extensions of the fixed table, which driver_for returns
    // without looking at what the driver can do.
    if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
        fail(path, "GDAL has no raster format written row by row for the extension \"." + extension_of(path)
                       + "\" (use .tif for a GeoTIFF, or .asc)");
    CPLStringList options;
    // These creation options are GeoTIFF's own names; other drivers run with their defaults.
    // Predictor 3 is the floating-point one, which suits the Float64 band, and IF_SAFER picks
    // BigTIFF when the file might outgrow the classic format.
    if (EQUAL(driver->GetDescription(), "GTiff")) {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", "256");
        options.SetNameValue("BLOCKYSIZE", "256");
        options.SetNameValue("COMPRESS", "DEFLATE");
        options.SetNameValue("PREDICTOR", "3");
        options.SetNameValue("BIGTIFF", "IF_SAFER");
        options.SetNameValue("NUM_THREADS", std::to_string(std::max(threads, 1)).c_str());
    }
    CPLErrorReset();
    dataset_.reset(driver->Create(output_.path().c_str(), columns_, rows_, 1, GDT_Float64, options.List()));
    if (!dataset_)
        fail(path, "cannot be created (" + last_gdal_error() + ")");
    std::array<double, 6> geotransform = grid_of(dem, pixel_size);
    GDALRasterBand* band = dataset_->GetRasterBand(1);
    // The projection is set only when the DEM has one. The no-data value is the same
    // surface_nodata that surface_row writes outside the zones, so readers mask those cells.
    if (dataset_->SetGeoTransform(geotransform.data()) != CE_None
        || (!dem.projection_wkt.empty() && dataset_->SetProjection(dem.projection_wkt.c_str()) != CE_None)
        || band->SetNoDataValue(surface_nodata) != CE_None)
        fail(path, "cannot take the DEM's grid (" + last_gdal_error() + ")");
    // Rows are gathered to the height of the driver's blocks, so that a compressed tile is written
    // whole. The clamp keeps the buffer no taller than the grid: 100 rows in tiles of 256 need a
    // band of 100.
    int block_columns = 0;
    band->GetBlockSize(&block_columns, &band_rows_);
    band_rows_ = std::clamp(band_rows_, 1, std::max(rows_, 1));
    band_.resize(static_cast<std::size_t>(band_rows_) * static_cast<std::size_t>(columns_));
}

GdalSurfaceGrid::~GdalSurfaceGrid() = default;

// Takes the rows strictly from 0 upwards, one call for each, and copies them into the band, so the
// caller may reuse its arrays. A full band is written at once.
void GdalSurfaceGrid::surface_row(int row, const double* surfaces, const bool* in_zone)
{
    // The next row expected is the first of the band plus those already in it: with 256 rows
    // written and 3 waiting, only row 259 is accepted.
    if (row != band_first_row_ + band_filled_)
        fail(path_, "rows must come in order");
    double* const values = band_.data() + static_cast<std::size_t>(band_filled_) * static_cast<std::size_t>(columns_);
    for (int c = 0; c < columns_; ++c)
        values[c] = in_zone[c] ? surfaces[c] : surface_nodata;
    if (++band_filled_ == band_rows_)
        write_band();
}

// Writes the filled part of the band and moves on to the next. An empty band is left alone, so
// commit can call this even when the last row has just completed one.
void GdalSurfaceGrid::write_band()
{
    if (band_filled_ == 0)
        return;
    CPLErrorReset();
    if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, band_first_row_, columns_, band_filled_, band_.data(),
                                             columns_, band_filled_, GDT_Float64, 0, 0, nullptr)
        != CE_None)
        fail(path_, "cannot be written (" + last_gdal_error() + ")");
    band_first_row_ += band_filled_;
    band_filled_ = 0;
}

void GdalSurfaceGrid::commit()
{
    // The last band is seldom full: 600 rows in bands of 256 leave 88 to be written here. After
    // that, band_first_row_ equals the number of rows received, which the next test compares with
    // the grid.
    write_band();
    if (band_first_row_ != rows_)
        fail(path_, "was not given all its rows");
    // Closing through the deleter returns no status, so the error state is cleared first and read
    // afterwards. Only then do the files take their names.
    CPLErrorReset();
    dataset_.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        fail(path_, "cannot be written (" + last_gdal_error() + ")");
    output_.commit();
}

// ---------------------------------------------------------------- zones layer

namespace {

// The result fields, in the order they are added.
enum ResultField { pixels_field, classic_field, pratt_field, dorvel_field, surface_field, index_field, result_fields };

// Indexed by ResultField, so the names must stay in the order of the enumeration.
constexpr const char* result_field_names[result_fields] = {
    "pixels", "classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent"};

} // namespace

// Copies the mask's layer, feature by feature, into a new file and adds each feature's figures.
// The features are linked to the results through the label the mask reader gave to their FID.
void write_zones_layer(const std::string& path, const gdal_input::VectorMaskReader& mask,
                       const std::vector<zones::ZoneResult>& results, double pixel_size)
{
    GDALDriver* driver = driver_for(path, false);
    if (driver == nullptr)
        fail(path, "GDAL has no vector format for the extension \"." + extension_of(path)
                       + "\" (use .gpkg, .shp or .geojson)");
    CPLErrorReset();
    const GDALDatasetUniquePtr input(GDALDataset::Open(mask.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    OGRLayer* source = input ? input->GetLayerByName(mask.layer_name().c_str()) : nullptr;
    if (source == nullptr)
        fail(mask.path(), "cannot be read again (" + last_gdal_error() + ")");

    // Declared before the dataset, so on a failure the dataset is closed first and its folder
    // removed after.
    TemporaryOutput output(path);
    GDALDatasetUniquePtr dataset(driver->Create(output.path().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!dataset)
        fail(path, "cannot be created (" + last_gdal_error() + ")");
    OGRFeatureDefn& source_fields = *source->GetLayerDefn();
    OGRLayer* layer = dataset->CreateLayer(mask.layer_name().c_str(), source->GetSpatialRef(), source->GetGeomType(), nullptr);
    if (layer == nullptr)
        fail(path, "cannot take a layer (" + last_gdal_error() + ")");
    // The copied fields come first and in their old order, so the map that SetFrom needs is the
    // identity.
    std::vector<int> field_map(static_cast<std::size_t>(source_fields.GetFieldCount()));
    for (int k = 0; k < source_fields.GetFieldCount(); ++k) {
        if (layer->CreateField(source_fields.GetFieldDefn(k)) != OGRERR_NONE)
            fail(path, std::string("cannot take the field ") + source_fields.GetFieldDefn(k)->GetNameRef() + " ("
                           + last_gdal_error() + ")");
        field_map[static_cast<std::size_t>(k)] = k;
    }
    // A result field already in the input (a layer written here before) is filled again.
    int result_index[result_fields];
    // Fields are remembered by position, because a format may shorten a name when it creates the
    // field. With three input fields and none of these among them, pixels gets index 3 and the
    // roughness index 8.
    for (int f = 0; f < result_fields; ++f) {
        result_index[f] = source_fields.GetFieldIndex(result_field_names[f]);
        if (result_index[f] >= 0)
            continue;
        OGRFieldDefn definition(result_field_names[f], f == pixels_field ? OFTInteger64 : OFTReal);
        if (layer->CreateField(&definition) != OGRERR_NONE)
            fail(path, std::string("cannot take the field ") + result_field_names[f] + " (" + last_gdal_error() + ")");
        result_index[f] = layer->GetLayerDefn()->GetFieldCount() - 1;
    }

    // Holds pointers into `results`, which outlives the map.
    std::map<int, const AreaSums*> sums_of_label;
    for (const zones::ZoneResult& zone : results)
        sums_of_label[static_cast<int>(zone.value)] = &zone.sums;
    // Some formats, GeoPackage among them, write many features much faster within one transaction.
    // Where a format has none, the features are written without it and there is nothing to commit.
    const bool transaction = dataset->StartTransaction() == OGRERR_NONE;
    source->ResetReading();
    for (OGRFeatureUniquePtr feature(source->GetNextFeature()); feature; feature.reset(source->GetNextFeature())) {
        OGRFeature written(layer->GetLayerDefn());
        // TRUE lets SetFrom go on when a value cannot be converted to its field. It also copies
        // old result values, which are overwritten or set to null below.
        written.SetFrom(feature.get(), field_map.data(), TRUE);
        written.SetFID(feature->GetFID());
        const int label = mask.label_of_feature(feature->GetFID());
        // A feature with label 0 has no zone of its own, so its figures are null rather than zero.
        if (label == 0) {
            for (const int index : result_index)
                written.SetFieldNull(index);
        } else {
            // A labelled feature may be absent from the results; it then gets 0 pixels and the
            // figures of empty sums.
            const auto found = sums_of_label.find(label);
            const AreaSums none;
            const AreaFigures figures = figures_of(found != sums_of_label.end() ? *found->second : none, pixel_size);
            written.SetField(result_index[pixels_field],
                             static_cast<GIntBig>(found != sums_of_label.end() ? found->second->inside : 0));
            written.SetField(result_index[classic_field], figures.classic);
            written.SetField(result_index[pratt_field], figures.pratt);
            written.SetField(result_index[dorvel_field], figures.dorvel);
            written.SetField(result_index[surface_field], figures.surface_3d);
            // Without a defined index the field is null, so that no reader takes a placeholder for
            // a measurement.
            if (figures.index_defined)
                written.SetField(result_index[index_field], figures.index);
            else
                written.SetFieldNull(result_index[index_field]);
        }
        if (layer->CreateFeature(&written) != OGRERR_NONE)
            fail(path, "cannot take feature " + std::to_string(feature->GetFID()) + " (" + last_gdal_error() + ")");
    }
    if (transaction && dataset->CommitTransaction() != OGRERR_NONE)
        fail(path, "cannot be written (" + last_gdal_error() + ")");
    // As with the surface grid, a write error may show only on closing, so the file gets its name
    // after that check.
    CPLErrorReset();
    dataset.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        fail(path, "cannot be written (" + last_gdal_error() + ")");
    output.commit();
}

} // namespace gdal_output
