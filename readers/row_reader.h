// A raster read row by row, top row first: the form in which the
// command-line mode takes its DEM and its mask, whatever their format, so
// that no grid of the whole image need be kept.
#ifndef ORVANTIS_ROW_READER_H
#define ORVANTIS_ROW_READER_H

#include <array>
#include <stdexcept>
#include <string>

namespace raster {

// What a raster file says of itself.
struct RasterInfo {
    int rows = 0;
    int columns = 0;
    bool has_cell_size = false; // the file gives the side of a pixel
    double cell_size = 0.0;     // in the file's unit (metres for the formats of the dialogue)
    double x_min = 0.0;         // lower-left corner (an ASCII grid's header; 0 0 when none)
    double y_min = 0.0;
    bool has_nodata = false;    // a value marks cells without data
    double nodata = 0.0;
    // The band's own no-data value when converted elevations (scale, offset,
    // unit) hold NaN in its place, has_nodata being false: the value the
    // command line's messages name.
    bool has_stored_nodata = false;
    double stored_nodata = 0.0;
    bool georeferenced = false; // a geotransform and coordinate system come with the file
    std::array<double, 6> geotransform{0.0, 1.0, 0.0, 0.0, 0.0, -1.0}; // GDAL's order
    std::string projection_wkt;
};

// A file that cannot be read as it should: the message names the file and
// says what is wrong (and where, for a value).
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class RowReader {
public:
    virtual ~RowReader() = default;

    virtual const RasterInfo& info() const = 0;

    // Reads the next `count` rows, in order from row 0, into rows[0] to
    // rows[count - 1], each of info().columns values: elevations in metres
    // for a DEM (the unit conversion done), the values as stored for a mask.
    // Throws InputError.
    virtual void read_rows(double* const* rows, int count) = 0;

    // Whether read_rows_at can be used: a reader of a file whose rows lie at
    // known places (a raw raster) reads any rows, from several threads at
    // once. A run uses either read_rows or read_rows_at, never both.
    virtual bool reads_rows_at() const { return false; }

    // Reads rows first to first + count - 1 into rows[0] to rows[count - 1],
    // as read_rows does; calls for rows that do not overlap may run side by
    // side on several threads. Only where reads_rows_at(). Throws InputError.
    virtual void read_rows_at(int first, double* const* rows, int count)
    {
        (void)first;
        (void)rows;
        (void)count;
        throw std::logic_error("rows cannot be read at their place");
    }

    // Whether read_rows_at may read a row again, in calls that overlap and
    // run side by side, each read giving the same values and changing
    // nothing else (a raw raster's; not a reader that counts what its rows
    // hold as they are read). Only where reads_rows_at().
    virtual bool reads_rows_again() const { return false; }

    // Once the last row is read: frees what the reading holds (buffers,
    // blocks of values), so that a run frees it while its last rows are
    // computed rather than after them. info() stays; a reader that holds
    // little does nothing.
    virtual void release() {}
};

} // namespace raster

#endif
