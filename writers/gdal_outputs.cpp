// Georeferenced outputs (see gdal_outputs.h).
#include "gdal_outputs.h"

#include "estimators.h"
#include "gdal_raster.h"
#include "gdal_system.h"
#include "packed_rtree.h"
#include "platform.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <vector>
#include <system_error>
#include <thread>

namespace gdal_output {

namespace {

namespace fs = std::filesystem;

// Puts the path before the message, as WriteError promises. Being [[noreturn]], it lets callers
// use a pointer right after the null check that ends here.
[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw WriteError(path + ": " + what);
}

// Takes the last extension only, without its dot and in lower case: "out/DEM.TIF" gives "tif",
// "a.tar.gz" gives "gz", and a name without a dot gives an empty string.
std::string extension_of(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The driver that writes files with the extension of `path`: the usual one
// for the common extensions, else the first that lists the extension.
GDALDriver* driver_for(const std::string& path, bool raster)
{
    gdal_input::start_gdal();
    const std::string extension = extension_of(path);
    static const std::map<std::string, std::string> raster_drivers = {
        {"tif", "GTiff"}, {"tiff", "GTiff"}, {"img", "HFA"}, {"gpkg", "GPKG"}, {"nc", "netCDF"}};
    static const std::map<std::string, std::string> vector_drivers = {
        {"gpkg", "GPKG"}, {"shp", "ESRI Shapefile"}, {"geojson", "GeoJSON"}, {"json", "GeoJSON"},
        {"fgb", "FlatGeobuf"}, {"kml", "KML"}, {"gml", "GML"}, {"sqlite", "SQLite"}};
    const auto& known = raster ? raster_drivers : vector_drivers;
    GDALDriverManager& drivers = *GetGDALDriverManager();
    // A listed extension has no fallback: if this GDAL lacks the driver, GetDriverByName returns
    // null and so does this function. Callers must test the result.
    if (const auto found = known.find(extension); found != known.end())
        return drivers.GetDriverByName(found->second.c_str());
    if (extension.empty())
        return nullptr;
    for (int k = 0; k < drivers.GetDriverCount(); ++k) {
        GDALDriver* driver = drivers.GetDriver(k);
        // The driver must handle the wanted kind of data and support Create, since both outputs
        // are filled step by step. Drivers found by name above skip this test, so callers check
        // GDAL_DCAP_CREATE themselves.
        if (driver->GetMetadataItem(raster ? GDAL_DCAP_RASTER : GDAL_DCAP_VECTOR) == nullptr
            || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
            continue;
        const char* listed = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
        // The driver lists its extensions in one space-separated string. CPLStringList takes
        // ownership of the tokens and frees them at the end of each turn.
        const CPLStringList extensions(CSLTokenizeString(listed != nullptr ? listed : ""));
        for (int e = 0; e < extensions.size(); ++e)
            if (EQUAL(extensions[e], extension.c_str()))
                return driver;
    }
    return nullptr;
}

// The deleter of GdalSurfaceGrid's dataset. GDALClose flushes blocks still in the cache, so merely
// resetting the pointer can write to disk and raise errors.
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
    // A geotransform starts at the top-left corner and its rows run downwards, hence the negative
    // last term. With x_min 100, y_min 200, 50 rows and a pixel size of 2, the top is 200 + 50 * 2
    // = 300 and the result {100, 2, 0, 300, 0, -2}.
    return {dem.x_min, pixel_size, 0.0, dem.y_min + dem.rows * pixel_size, 0.0, -pixel_size};
}

} // namespace

// ---------------------------------------------------------------- failures

namespace {

// GDAL's failures while an output is written, all of them (the last error
// alone may be a later warning): the first one's message, its first line cut
// short (a driver may put a whole SQL statement in it), and the system's
// cause when it is one a user can act on (no descriptor left, the file size
// limit, the disk full).
class FailureWatch {
public:
    // GDAL keeps a stack of handlers for each thread, so a watch must end on the thread that made
    // it and in reverse order of creation, as local variables do. GDAL holds `this` as user data,
    // which is why the object cannot be copied.
    FailureWatch() { CPLPushErrorHandlerEx(&FailureWatch::on_error, this); }
    ~FailureWatch() { CPLPopErrorHandler(); }
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

    bool failed() const { return failed_; }

    // Called just after the step that failed: a call that failed without
    // a word (a dataset that cannot be opened) may have left the cause in errno.
    std::string reason() const
    {
        // Saved before anything else, because the string work below could change errno.
        const int system_error = errno;
        if (!cause_.empty())
            return cause_;
        if (!message_.empty())
            return message_;
        // errno may be left over from an unrelated earlier call, so when GDAL reported nothing
        // only a lack of file descriptors is accepted from it.
        if (system_error == EMFILE || system_error == ENFILE)
            return platform::error_text(system_error);
        return "GDAL gave no reason";
    }

private:
    static void CPL_STDCALL on_error(CPLErr type, CPLErrorNum, const char* message)
    {
        // Read first, while errno still belongs to the system call that made GDAL report.
        const int system_error = errno;
        auto* const self = static_cast<FailureWatch*>(CPLGetErrorHandlerUserData());
        // CPLErr values grow with severity, so debug messages and warnings stop here. Once failed_
        // is set later errors are ignored too, as they are often consequences of the first.
        if (self == nullptr || type < CE_Failure || self->failed_)
            return;
        self->failed_ = true;
        std::string text = message != nullptr ? message : "";
        // Without a line break find returns npos, and substr then keeps the whole text.
        text = text.substr(0, text.find('\n'));
        constexpr std::size_t longest = 200;
        if (text.size() > longest)
            text = text.substr(0, longest) + "...";
        self->message_ = text;
        // When one of these is set, reason() returns it in place of GDAL's own message.
        if (system_error == EMFILE || system_error == ENFILE || system_error == EFBIG || system_error == ENOSPC)
            self->cause_ = platform::error_text(system_error);
    }

    bool failed_ = false;
    std::string message_;
    std::string cause_;
};

// A write's reason: a full disk or the file size limit where the output's
// folder shows one, which GDAL's drivers leave unsaid or report as whatever
// failed next ("no such table"), else GDAL's own.
std::string failure_reason(const FailureWatch& watch, const TemporaryOutput& output)
{
    const std::string limit = output.limit_reached();
    return limit.empty() ? watch.reason() : limit;
}

} // namespace

// ---------------------------------------------------------------- temporary output

TemporaryOutput::TemporaryOutput(const std::string& target) : target_(target)
{
    const platform::OutputPlace place = platform::output_place(target);
    if (!place.refusal.empty())
        fail(target, "cannot be written: " + place.refusal);
    destination_ = place.path;
    in_place_ = place.in_place;
    // A folder beside the destination keeps the final rename within one directory tree. A target
    // written in place receives a copy instead, so its folder can be in the current directory.
    const fs::path beside = in_place_ ? fs::path(".") : fs::path(destination_).parent_path();
    // The part the folder's name adds: ".tmp-" and six characters.
    constexpr std::size_t folder_room = 12;
    // For a destination "/data/out.tif" the base handed on is "/data/.out.tif"; the leading dot
    // hides the folder in Unix listings.
    const std::string name = fs::path(destination_).filename().string();
    const std::string prefix = platform::temporary_prefix((beside / ("." + name)).string(), folder_room) + ".tmp-";
    if (!platform::create_temporary_folder(prefix, folder_))
        fail(target, "cannot be written: no temporary folder can be made beside it ("
                         + platform::error_text(errno) + ")");
    // The file already has its final name inside the folder, so the driver sees the right
    // extension and companion files such as out.dbf are named after it. commit() then only has to
    // move them.
    path_ = (fs::path(folder_) / (in_place_ ? fs::path("output") : fs::path(name))).string();
}

// Runs after a commit as well as after a failure. Classes that hold a TemporaryOutput rely on this
// when their own constructor throws: the member is already built, so its folder is removed.
TemporaryOutput::~TemporaryOutput()
{
    platform::remove_temporary_folder(folder_);
}

void TemporaryOutput::check_names() const
{
    const fs::path place = fs::path(destination_).parent_path();
    std::error_code error;
    int files = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(folder_, error)) {
        ++files;
        if (!in_place_ && fs::is_directory(place / file.path().filename(), error))
            fail(target_, "cannot be given its name: a folder has the name " + (place / file.path().filename()).string());
    }
    // A device or FIFO can take the bytes of one file only. A Shapefile with its .shp, .shx and
    // .dbf gives 3 and is refused.
    if (in_place_ && files != 1)
        fail(target_, "is no regular file, and the format writes " + std::to_string(files)
                          + " files: name a file instead");
}

std::string TemporaryOutput::limit_reached() const
{
    std::error_code error;
    // The system's file size limit applies to each file, so the largest one is compared and not
    // the sum.
    unsigned long long largest = 0;
    for (const fs::directory_entry& file : fs::directory_iterator(folder_, error))
        largest = std::max<unsigned long long>(largest, file.file_size(error));
    return platform::write_limit_reached(folder_, largest);
}

void TemporaryOutput::commit(platform::NameChanges& changes)
{
    check_names();
    if (in_place_) {
        std::string reason;
        if (!platform::copy_into(path_, destination_, reason))
            fail(target_, "cannot be written (" + reason + ")");
        return;
    }
    const fs::path place = fs::path(destination_).parent_path();
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry& file : fs::directory_iterator(folder_, error))
        files.push_back(file.path());
    if (error)
        fail(target_, "cannot be given its name (" + error.message() + ")");
    // The main file last: a Shapefile's parts are all in place when its .shp appears.
    std::stable_partition(files.begin(), files.end(),
                          [&](const fs::path& file) { return file.filename() != fs::path(destination_).filename(); });
    for (const fs::path& file : files) {
        std::string reason;
        if (!changes.rename(file.string(), (place / file.filename()).string(), reason))
            fail(target_, "cannot be given its name (" + reason + ")");
    }
}

// ---------------------------------------------------------------- surface grid

namespace {

GDALDataType gdal_type_of(cli::GridType type)
{
    return type == cli::GridType::float32 ? GDT_Float32 : GDT_Float64;
}

} // namespace

// Lets a caller learn before any work whether the format can take the type. True is no guarantee
// that Create succeeds, as a driver that lists no types is accepted.
bool writes_grid_type(const std::string& path, cli::GridType type)
{
    GDALDriver* driver = driver_for(path, true);
    if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
        return false;
    const char* listed = driver->GetMetadataItem(GDAL_DMD_CREATIONDATATYPES);
    if (listed == nullptr)
        return true; // the driver does not say: its Create will
    const CPLStringList types(CSLTokenizeString(listed));
    // FindString compares whole tokens without regard to case and returns -1 for none, so
    // "CFloat32" in the list does not pass for "Float32".
    return types.FindString(GDALGetDataTypeName(gdal_type_of(type))) >= 0;
}

GdalSurfaceGrid::GdalSurfaceGrid(const std::string& path, const raster::RasterInfo& dem, double pixel_size, int threads,
                                 cli::GridType type)
    : path_(path), output_(path), dataset_(nullptr, close_dataset), rows_(dem.rows), columns_(dem.columns),
      type_(type)
{
    GDALDriver* driver = driver_for(path, true);
    if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
        fail(path, "GDAL has no raster format written row by row for the extension \"." + extension_of(path)
                       + "\" (use .tif for a GeoTIFF, or .asc)");
    CPLStringList options;
    if (EQUAL(driver->GetDescription(), "GTiff")) {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", "256");
        options.SetNameValue("BLOCKYSIZE", "256");
        options.SetNameValue("COMPRESS", "DEFLATE");
        options.SetNameValue("PREDICTOR", "3");
        options.SetNameValue("BIGTIFF", "IF_SAFER");
        options.SetNameValue("NUM_THREADS", std::to_string(std::max(threads, 1)).c_str());
    }
    const FailureWatch watch;
    dataset_.reset(driver->Create(output_.path().c_str(), columns_, rows_, 1, gdal_type_of(type), options.List()));
    if (!dataset_)
        fail(path, "cannot be created (" + failure_reason(watch, output_) + ")");
    std::array<double, 6> geotransform = grid_of(dem, pixel_size);
    GDALRasterBand* band = dataset_->GetRasterBand(1);
    if (!dem.projection_wkt.empty() && dataset_->SetProjection(dem.projection_wkt.c_str()) != CE_None)
        fail(path, "cannot take the DEM's coordinate system, which GDAL does not read (" + watch.reason()
                       + "): mend the DEM's .prj, or name the grid .asc");
    if (dataset_->SetGeoTransform(geotransform.data()) != CE_None || band->SetNoDataValue(surface_nodata) != CE_None)
        fail(path, "cannot take the DEM's grid (" + failure_reason(watch, output_) + ")");
    int block_columns = 0;
    band->GetBlockSize(&block_columns, &band_rows_);
    band_rows_ = std::clamp(band_rows_, 1, std::max(rows_, 1));
    band_.resize(static_cast<std::size_t>(band_rows_) * static_cast<std::size_t>(columns_));
}

// Members are destroyed in reverse order of declaration, so dataset_ closes its file before
// output_ removes the folder. Rows still in band_ are dropped, which is right for a grid that was
// never closed.
GdalSurfaceGrid::~GdalSurfaceGrid() = default;

void GdalSurfaceGrid::surface_row(int row, const double* surfaces, const bool* in_zone)
{
    // The next row expected is the number already written plus the number buffered. With bands of
    // 256, after 300 rows band_first_row_ is 256 and band_filled_ is 44, so only row 300 is
    // accepted.
    if (row != band_first_row_ + band_filled_)
        fail(path_, "rows must come in order");
    double* const values = band_.data() + static_cast<std::size_t>(band_filled_) * static_cast<std::size_t>(columns_);
    for (int c = 0; c < columns_; ++c) {
        values[c] = in_zone[c] ? surfaces[c] : surface_nodata;
        // Checked here because the buffer is double and GDAL converts to the file's type later,
        // where a value too large for Float32 would be altered. The message counts rows and
        // columns from 1.
        if (!cli::grid_type_holds(type_, values[c]))
            fail(path_, "the value at row " + std::to_string(row + 1) + ", column " + std::to_string(c + 1)
                            + " is beyond the range of " + cli::grid_type_name(type_) + ": use --grid-type float64");
    }
    if (++band_filled_ == band_rows_)
        write_band();
}

void GdalSurfaceGrid::write_band()
{
    if (band_filled_ == 0)
        return;
    const FailureWatch watch;
    if (dataset_->GetRasterBand(1)->RasterIO(GF_Write, 0, band_first_row_, columns_, band_filled_, band_.data(),
                                             columns_, band_filled_, GDT_Float64, 0, 0, nullptr)
            != CE_None
        || watch.failed())
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    band_first_row_ += band_filled_;
    band_filled_ = 0;
}

namespace {

// Reads the first and the last row of the raster `path` back: a file cut short
// by a full disk fails there.
bool raster_reads_back(const std::string& path, int rows, int columns)
{
    // Opens the file anew, after the writer has closed it, so that the check reads what was stored
    // and not the writer's cached blocks.
    const GDALDatasetUniquePtr written(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!written || written->GetRasterXSize() != columns || written->GetRasterYSize() != rows)
        return false;
    std::vector<double> row(static_cast<std::size_t>(columns));
    // A grid of one row reads row 0 twice; for an empty grid rows - 1 would be -1, which the test
    // on rows keeps from being read.
    for (const int r : {0, rows - 1})
        if (rows > 0
            && written->GetRasterBand(1)->RasterIO(GF_Read, 0, r, columns, 1, row.data(), columns, 1, GDT_Float64, 0, 0,
                                                   nullptr)
                   != CE_None)
            return false;
    return true;
}

} // namespace

void GdalSurfaceGrid::close()
{
    if (!dataset_)
        return;
    write_band();
    if (band_first_row_ != rows_)
        fail(path_, "was not given all its rows");
    const FailureWatch watch;
    dataset_.reset();
    if (watch.failed())
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    if (!raster_reads_back(output_.path(), rows_, columns_)) {
        const std::string limit = output_.limit_reached();
        fail(path_, "cannot be written whole (" + (limit.empty() ? watch.reason() : limit) + ")");
    }
    output_.check_names();
}

void GdalSurfaceGrid::commit(platform::NameChanges& changes)
{
    close();
    output_.commit(changes);
}

// ---------------------------------------------------------------- zones layer

namespace {

// The result fields, in the order they are added.
enum ResultField {
    // The order carries meaning: counts_pixels takes all before classic_field as whole numbers,
    // and result_field_names follows the same order. A new count belongs above classic_field, with
    // its name at the same place in the table.
    pixels_field,
    perimeter_field,
    interior_field,
    border_field,
    taken_field,
    nodata_field,
    classic_field,
    pratt_field,
    dorvel_field,
    surface_field,
    index_field,
    area_field,
    result_fields
};

// The first ten characters of these names must stay distinct, since a Shapefile keeps no more:
// "pixels_taken_by_later_features" becomes "pixels_tak", which does not collide with "pixels".
constexpr const char* result_field_names[result_fields] = {
    "pixels",        "perimeter_pixels", "interior_pixels", "border_pixels",  "pixels_taken_by_later_features",
    "nodata_pixels_outside", "classic_m2", "pratt_m2", "dorvel_m2", "surface_3d_m2", "roughness_index_percent",
    "polygon_area_m2"};

// The fields that count pixels (whole numbers); the others are reals.
bool counts_pixels(int f)
{
    return f < classic_field;
}

// The longest field name of a Shapefile (of its dBase table).
constexpr std::size_t shapefile_name_bytes = 10;

bool is_shapefile(const GDALDriver& driver)
{
    return EQUAL(driver.GetDescription(), "ESRI Shapefile");
}

// The result field a field of the input is, by the names the driver gives
// the result fields (a Shapefile cuts them to ten characters); -1 for none.
int result_field_named(const char* name, const GDALDriver& driver)
{
    // EQUAL ignores case. For a Shapefile "PERIMETER_" is recognised as perimeter_pixels; for
    // other formats only the full name counts.
    for (int f = 0; f < result_fields; ++f) {
        const std::string full = result_field_names[f];
        if (EQUAL(name, full.c_str())
            || (is_shapefile(driver) && EQUAL(name, full.substr(0, shapefile_name_bytes).c_str())))
            return f;
    }
    return -1;
}

// A result field, its reals written with every digit that reads them back
// (a Shapefile holds numbers as text of a fixed number of decimals: 30 keep
// 17 significant digits down to 1e-13, and 19 digits before the point are
// more than any surface on Earth needs).
std::unique_ptr<OGRFieldDefn> result_field(int f, const char* name, const GDALDriver& driver)
{
    // Counts are 64-bit because a grid of 46341 by 46341 pixels already exceeds the range of a
    // 32-bit integer.
    auto definition = std::make_unique<OGRFieldDefn>(name, counts_pixels(f) ? OFTInteger64 : OFTReal);
    if (!counts_pixels(f) && is_shapefile(driver)) {
        // The width covers the whole text: 19 characters before the point, the point itself and 30
        // decimals make 50.
        definition->SetWidth(50);
        definition->SetPrecision(30);
    }
    return definition;
}

// A GeoPackage's spatial index is built on a thread of its own while the
// analysis runs, and packed at once (see packed_rtree.h).
bool indexes_during_analysis(const GDALDriver& driver)
{
    return EQUAL(driver.GetDescription(), "GPKG");
}

// The first column of the first row of the query `sql`; empty for none.
std::string first_value(GDALDataset& dataset, const std::string& sql)
{
    OGRLayer* const rows = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr);
    if (rows == nullptr)
        return {};
    std::string value;
    if (const OGRFeatureUniquePtr row(rows->GetNextFeature()); row && row->IsFieldSetAndNotNull(0))
        value = row->GetFieldAsString(0);
    dataset.ReleaseResultSet(rows);
    return value;
}

// The boxes of the features of `source`, by their ids, which they keep when
// written; false when stopped, or for a layer whose features have no ids.
// The layer's fields are read again afterwards.
bool read_boxes(OGRLayer& source, const std::atomic<bool>& stop, std::vector<IndexedBox>& boxes)
{
    CPLStringList ignored;
    OGRFeatureDefn& fields = *source.GetLayerDefn();
    for (int k = 0; k < fields.GetFieldCount(); ++k)
        ignored.AddString(fields.GetFieldDefn(k)->GetNameRef());
    source.SetIgnoredFields(const_cast<const char**>(ignored.List()));
    source.ResetReading();
    bool whole = true;
    for (OGRFeatureUniquePtr feature(source.GetNextFeature()); feature && whole;
         feature.reset(source.GetNextFeature())) {
        whole = !stop && feature->GetFID() != OGRNullFID;
        const OGRGeometry* const geometry = feature->GetGeometryRef();
        if (!whole || geometry == nullptr || geometry->IsEmpty())
            continue;
        OGREnvelope box;
        geometry->getEnvelope(&box);
        boxes.push_back({feature->GetFID(), box.MinX, box.MaxX, box.MinY, box.MaxY});
    }
    source.SetIgnoredFields(nullptr);
    source.ResetReading();
    return whole;
}

// GDAL 3.6's GeoPackage driver binds a 64-bit integer field as text, made
// and parsed again for each value (for six fields, a third of the time it
// takes to write a feature), and a real as it is. Bound as a real, a whole
// number below 2^53 goes into an INTEGER column as that integer (SQLite's
// integer affinity): the rows are the same. While the features are written,
// the count fields of a GeoPackage layer whose table is made are reals in
// GDAL's definition of the layer, not in the table; the table's fields keep
// their types. Nothing is changed for counts that may not fit, nor when GDAL
// refuses the change.
class CountsBoundAsReals {
public:
    CountsBoundAsReals(OGRLayer& layer, const int (&result_index)[result_fields], bool table_made,
                       long long largest_count)
        : definition_(*layer.GetLayerDefn())
    {
        constexpr long long exact_in_double = 1LL << 53;
        if (!table_made || largest_count >= exact_in_double)
            return;
        for (int f = 0; f < result_fields; ++f)
            if (counts_pixels(f) && result_index[f] >= 0)
                counts_.push_back(result_index[f]);
        for (const int index : counts_)
            set_type(index, OFTReal);
        if (std::any_of(counts_.begin(), counts_.end(), [&](int index) { return type_of(index) != OFTReal; }))
            restore();
    }
    ~CountsBoundAsReals() { restore(); }
    CountsBoundAsReals(const CountsBoundAsReals&) = delete;
    CountsBoundAsReals& operator=(const CountsBoundAsReals&) = delete;

    // The fields' own types back, while the layer is open.
    void restore()
    {
        for (const int index : counts_)
            if (type_of(index) != OFTInteger64)
                set_type(index, OFTInteger64);
        counts_.clear();
    }

private:
    OGRFieldType type_of(int index) const { return definition_.GetFieldDefn(index)->GetType(); }
    void set_type(int index, OGRFieldType type)
    {
        const CPLErrorStateBackuper last_error;
        const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
        definition_.GetFieldDefn(index)->SetType(type);
    }
    OGRFeatureDefn& definition_;
    std::vector<int> counts_;
};

} // namespace

struct ZonesLayer::Layer {
    GDALDatasetUniquePtr input;
    OGRLayer* source = nullptr;
    GDALDatasetUniquePtr dataset;
    OGRLayer* layer = nullptr;
    std::vector<int> field_map;     // where each input field goes, -1 for a result field
    // The position of each ResultField in the output layer; -1 marks one not yet created while the
    // constructor runs.
    int result_index[result_fields] = {};

    // The spatial index built during the analysis: the thread, its failure,
    // and the statement of the index's trigger on new rows, taken off while
    // the features (already in the index) are written; empty when it stays.
    std::thread indexer;
    std::atomic<bool> stop_indexing{false};
    std::exception_ptr index_failure;
    std::string insert_trigger;
};

ZonesLayer::ZonesLayer(const std::string& path, const gdal_input::VectorMaskReader& mask)
    : path_(path), mask_(mask), output_(path), layer_(std::make_unique<Layer>())
{
    GDALDriver* const driver = driver_for(path, false);
    if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
        fail(path, "GDAL has no vector format for the extension \"." + extension_of(path)
                       + "\" (use .gpkg, .shp or .geojson)");
    const FailureWatch watch;
    Layer& out = *layer_;
    out.input.reset(GDALDataset::Open(mask.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    out.source = out.input ? out.input->GetLayerByName(mask.layer_name().c_str()) : nullptr;
    if (out.source == nullptr)
        fail(mask.path(), "cannot be read again (" + watch.reason() + ")");
    out.dataset.reset(driver->Create(output_.path().c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out.dataset)
        fail(path, "cannot be created (" + failure_reason(watch, output_) + ")");
    OGRFeatureDefn& source_fields = *out.source->GetLayerDefn();
    // The system the polygons were measured in: the layer's, or the DEM's where the layer has none.
    OGRSpatialReference assumed;
    const bool assumes = !mask.assumed_system_wkt().empty()
                      && assumed.importFromWkt(mask.assumed_system_wkt().c_str()) == OGRERR_NONE;
    OGRSpatialReference system;
    const OGRSpatialReference* const layer_system = gdal_input::known_system(out.source->GetSpatialRef());
    if (layer_system != nullptr)
        system = *layer_system;
    // Where neither has one, a GeoPackage would say "undefined geographic",
    // and GIS tools would place the DEM's metres as degrees: its undefined
    // Cartesian system says only that they are plane coordinates.
    const bool has_system = assumes || layer_system != nullptr
                         || (EQUAL(driver->GetDescription(), "GPKG")
                             && system.importFromWkt(R"(LOCAL_CS["Undefined Cartesian SRS"])") == OGRERR_NONE);
    out.layer = out.dataset->CreateLayer(mask.layer_name().c_str(), assumes ? &assumed : has_system ? &system : nullptr,
                                         out.source->GetGeomType(), nullptr);
    if (out.layer == nullptr)
        fail(path, "cannot take a layer (" + failure_reason(watch, output_) + ")");
    if (out.layer->GetLayerDefn()->GetGeomFieldCount() == 0)
        fail(path, std::string("cannot hold the polygons: the ") + driver->GetDescription()
                       + " format has no geometry (use .gpkg, .shp or .geojson)");
    std::fill(std::begin(out.result_index), std::end(out.result_index), -1);
    for (int k = 0; k < source_fields.GetFieldCount(); ++k) {
        OGRFieldDefn* const field = source_fields.GetFieldDefn(k);
        const int f = result_field_named(field->GetNameRef(), *driver);
        const bool result = f >= 0 && out.result_index[f] < 0;
        const std::unique_ptr<OGRFieldDefn> definition =
            result ? result_field(f, field->GetNameRef(), *driver) : std::make_unique<OGRFieldDefn>(field);
        if (out.layer->CreateField(definition.get()) != OGRERR_NONE)
            fail(path, std::string("cannot take the field ") + field->GetNameRef() + " (" + failure_reason(watch, output_) + ")");
        const int index = out.layer->GetLayerDefn()->GetFieldCount() - 1;
        out.field_map.push_back(result ? -1 : index);
        if (result)
            out.result_index[f] = index;
    }
    for (int f = 0; f < result_fields; ++f) {
        if (out.result_index[f] >= 0)
            continue;
        const std::unique_ptr<OGRFieldDefn> definition = result_field(f, result_field_names[f], *driver);
        if (out.layer->CreateField(definition.get()) != OGRERR_NONE)
            fail(path, std::string("cannot take the field ") + result_field_names[f] + " (" + failure_reason(watch, output_) + ")");
        out.result_index[f] = out.layer->GetLayerDefn()->GetFieldCount() - 1;
    }
    if (indexes_during_analysis(*driver))
        out.indexer = std::thread([this] {
            try {
                build_index();
            } catch (...) {
                layer_->index_failure = std::current_exception();
            }
        });
}

ZonesLayer::~ZonesLayer()
{
    if (layer_->indexer.joinable()) {
        layer_->stop_indexing = true;
        layer_->indexer.join();
    }
}

void ZonesLayer::build_index()
{
    Layer& out = *layer_;
    const FailureWatch watch;
    // The driver makes the index of the layer, still empty, at once: its
    // R-tree and the triggers that keep it.
    if (out.layer->SyncToDisk() != OGRERR_NONE || watch.failed())
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    const std::string rtree = std::string("rtree_") + out.layer->GetName() + "_" + out.layer->GetGeometryColumn();
    const std::string trigger = rtree + "_insert";
    const std::string trigger_sql = first_value(
        *out.dataset, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = " + sql_quoted(trigger, '\''));
    const std::string node_bytes =
        first_value(*out.dataset, "SELECT length(data) FROM " + sql_quoted(rtree + "_node", '"') + " WHERE nodeno = 1");
    if (watch.failed())
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    if (trigger_sql.empty() || node_bytes.empty())
        return; // an index of another make: its triggers fill it
    std::vector<IndexedBox> boxes;
    if (!read_boxes(*out.source, out.stop_indexing, boxes))
        return;
    if (watch.failed())
        fail(mask_.path(), "cannot be read again (" + watch.reason() + ")");
    const auto execute = [&](const std::string& statement) {
        out.dataset->ExecuteSQL(statement.c_str(), nullptr, nullptr);
        if (watch.failed())
            fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    };
    if (out.dataset->StartTransaction() != OGRERR_NONE)
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    execute("DROP TRIGGER " + sql_quoted(trigger, '"'));
    fill_packed_rtree(rtree, std::stoi(node_bytes), std::move(boxes), execute);
    if (out.dataset->CommitTransaction() != OGRERR_NONE || watch.failed())
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    out.insert_trigger = trigger_sql;
}

namespace {

// Whether the vector dataset `path` reads back with `features` features.
bool vector_reads_back(const std::string& path, const std::string& layer_name, long long features)
{
    const FailureWatch watch;
    const GDALDatasetUniquePtr written(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!written || written->GetLayerCount() < 1)
        return false;
    OGRLayer* layer = written->GetLayerByName(layer_name.c_str());
    if (layer == nullptr)
        layer = written->GetLayer(0);
    // The features are counted, not decoded: their rows are read all the same.
    CPLStringList ignored;
    ignored.AddString("OGR_GEOMETRY");
    OGRFeatureDefn& fields = *layer->GetLayerDefn();
    for (int k = 0; k < fields.GetFieldCount(); ++k)
        ignored.AddString(fields.GetFieldDefn(k)->GetNameRef());
    layer->SetIgnoredFields(const_cast<const char**>(ignored.List()));
    long long found = 0;
    for (OGRFeatureUniquePtr feature(layer->GetNextFeature()); feature; feature.reset(layer->GetNextFeature()))
        ++found;
    return found == features && !watch.failed();
}

} // namespace

void ZonesLayer::write(const std::vector<zones::ZoneResult>& results, double pixel_size,
                       const std::map<double, long long>* nodata_taken_out)
{
    Layer& out = *layer_;
    if (out.indexer.joinable()) {
        out.indexer.join();
        if (out.index_failure)
            std::rethrow_exception(out.index_failure);
    }
    const FailureWatch watch;
    // The sums of each label, by label: a zone's label is its index in the mask's zones + 1.
    std::vector<const AreaSums*> sums_of_label(mask_.zones().size() + 1, nullptr);
    for (const zones::ZoneResult& zone : results)
        if (zone.value >= 1.0 && zone.value < static_cast<double>(sums_of_label.size()))
            sums_of_label[static_cast<std::size_t>(zone.value)] = &zone.sums;
    std::size_t place = 0; // of the next feature in the mask's, read in the same order
    // A zone counts each pixel of the DEM once at most.
    CountsBoundAsReals counts_as_reals(*out.layer, out.result_index, !out.insert_trigger.empty(),
                                       static_cast<long long>(mask_.info().rows) * mask_.info().columns);
    const bool transaction = out.dataset->StartTransaction() == OGRERR_NONE;
    long long written_features = 0;
    out.source->ResetReading();
    // One feature written again and again: each of its fields is set anew for each feature.
    OGRFeature written(out.layer->GetLayerDefn());
    const std::string geometry_name = written.GetGeomFieldDefnRef(0)->GetNameRef();
    for (OGRFeatureUniquePtr feature(out.source->GetNextFeature()); feature;
         feature.reset(out.source->GetNextFeature())) {
        // The geometry SetFrom would copy, moved: the feature read is dropped next.
        OGRGeometry* const geometry = feature->StealGeometry(std::max(0, feature->GetGeomFieldIndex(geometry_name.c_str())));
        written.SetFrom(feature.get(), out.field_map.data(), TRUE);
        written.SetGeomFieldDirectly(0, geometry);
        written.SetFID(feature->GetFID());
        const gdal_input::VectorMaskReader::FeatureZone zone = mask_.zone_of_feature(feature->GetFID(), place);
        const int label = zone.label;
        if (label == 0) {
            for (const int index : out.result_index)
                written.SetFieldNull(index);
        } else {
            const AreaSums none;
            const AreaSums* const found = static_cast<std::size_t>(label) < sums_of_label.size()
                                            ? sums_of_label[static_cast<std::size_t>(label)] : nullptr;
            const AreaSums& sums = found != nullptr ? *found : none;
            const AreaFigures figures = figures_of(sums, pixel_size);
            const auto count = [&](int f, long long value) {
                written.SetField(out.result_index[f], static_cast<GIntBig>(value));
            };
            count(pixels_field, sums.inside);
            count(perimeter_field, sums.perimeter);
            count(interior_field, sums.inside - sums.perimeter);
            count(border_field, sums.border);
            count(taken_field, mask_.zones()[static_cast<std::size_t>(label) - 1].taken_by_later);
            long long nodata = 0;
            if (nodata_taken_out != nullptr)
                if (const auto taken = nodata_taken_out->find(label); taken != nodata_taken_out->end())
                    nodata = taken->second;
            count(nodata_field, nodata);
            // A zone without a pixel has no figures.
            const bool measured = sums.inside > 0;
            const auto figure = [&](int f, bool defined, double value) {
                if (measured && defined)
                    written.SetField(out.result_index[f], value);
                else
                    written.SetFieldNull(out.result_index[f]);
            };
            figure(classic_field, true, figures.classic);
            figure(pratt_field, true, figures.pratt);
            figure(dorvel_field, true, figures.dorvel);
            figure(surface_field, true, figures.surface_3d);
            figure(index_field, figures.index_defined, figures.index);
            written.SetField(out.result_index[area_field], zone.area);
        }
        if (out.layer->CreateFeature(&written) != OGRERR_NONE || watch.failed())
            fail(path_, "cannot take feature " + std::to_string(feature->GetFID()) + " (" + failure_reason(watch, output_) + ")");
        ++written_features;
    }
    counts_as_reals.restore();
    if (!out.insert_trigger.empty()) {
        // The index's trigger back, and the count of features the driver
        // keeps beside the layer, which it leaves unknown for a layer synced
        // before its features.
        const std::string count = "UPDATE gpkg_ogr_contents SET feature_count = " + std::to_string(written_features)
                                + " WHERE lower(table_name) = lower(" + sql_quoted(out.layer->GetName(), '\'') + ")";
        for (const std::string& statement : {out.insert_trigger, count})
            out.dataset->ExecuteSQL(statement.c_str(), nullptr, nullptr);
        if (watch.failed())
            fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    }
    if (transaction && out.dataset->CommitTransaction() != OGRERR_NONE)
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    const std::string layer_name = out.layer->GetName();
    out.dataset.reset();
    out.input.reset();
    if (watch.failed())
        fail(path_, "cannot be written (" + failure_reason(watch, output_) + ")");
    // A driver may leave a write that failed unsaid (a full disk cuts a
    // GeoJSON short): the layer must read back whole.
    if (!vector_reads_back(output_.path(), layer_name, written_features)) {
        const std::string limit = output_.limit_reached();
        fail(path_, "cannot be written whole (" + (limit.empty() ? "it does not read back" : limit) + ")");
    }
    output_.check_names();
}

void ZonesLayer::commit(platform::NameChanges& changes)
{
    output_.commit(changes);
}

} // namespace gdal_output
