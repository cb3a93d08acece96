// ASCII grids (the Esri ASCII raster layout, ".asc"): the header of six
// keyword and value pairs, then the values row by row, read as a stream of
// words through fixed buffers.
//
// A file that breaks the format throws, through GridFile, the readers'
// raster::InputError "File PATH: WHAT.", the one form both front ends show.
#ifndef ORVANTIS_ASCII_GRID_H
#define ORVANTIS_ASCII_GRID_H

#include "WORDS.h"
#include "row_reader.h"
#include "WORKERS.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ascii_grid {

// What the header of a grid says.
struct Header {
    int columns = 0;
    int rows = 0;
    double x_min = 0.0;
    double y_min = 0.0;
    double cell_size = 0.0;
    // The third and fourth pairs are `xllcenter`/`yllcenter`: x_min, y_min
    // give the centre of the lower-left cell, half a cell from the corner.
    bool x_centre = false;
    bool y_centre = false;
    bool has_nodata = false; // the sixth pair is there
    double nodata = 0.0;
};

// What is wrong with the text, without the file's name: thrown by the pieces
// below, and framed with the name by GridFile. It is no InputError, so that
// no front end can show it unframed.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the header. Returns true when the first grid value has been read
// already in `first_value`: a header without its sixth pair (no no-data
// value) has its values start where the sixth keyword would stand.
bool read_header(WordReader& words, Header& header, std::string_view& first_value);

// Refuses a header whose size the rest of the file (of `file_size` bytes,
// or -1 when unknown) cannot hold, each value taking at least two bytes,
// before anything is allocated for it.
void require_room_for_values(const Header& header, const WordReader& words, bool have_first, long long file_size);

// Receives `count` values of row `row` from column `first_column` on. Called
// by the worker threads, side by side, for stretches that never overlap: it
// must write nothing but the places of its own values, and never stop the run.
using Store = std::function<void(int row, int first_column, const double* values, int count)>;
// Told of each row, on the calling thread and in row order, before its first
// value is stored (or a stop is thrown on it).
using RowStart = std::function<void(int row)>;

// The header.rows x header.columns values that follow the header, read rows
// at a time in file order. Worker threads read the numbers of one block of
// text while the next block is read, and hand each value straight to the
// place where it belongs. From a regular file the threads read disjoint byte
// ranges themselves, by positioned reads, each range's count of values
// telling where its values go; a pipe is read as one stream. A word that is no number, or the end of the
// file, throws FormatError on the calling thread once every value before it has been stored,
// after the row starts of a reading word by word; whatever follows the last
// value is never used.
class ValueReader {
public:
    // The first value is already read in `first` when `have_first` (see read_header).
    // `team`, when given, is the run's team: it shares the reading out and
    // must outlive the reader; without it the reader makes a team of its own
    // when it needs one. `range_bytes` sets the bytes of the ranges of a
    // regular file, 0 for the reader's own choice (smaller ones cut the text
    // in more places).
    ValueReader(WordReader& words, const Header& header, bool have_first, std::string_view first,
                WorkerTeam* team = nullptr, std::size_t range_bytes = 0);
    ~ValueReader();
    ValueReader(const ValueReader&) = delete;
    ValueReader& operator=(const ValueReader&) = delete;

    // Reads the next `count` rows (those that are left when fewer). Values
    // read past them are kept for the next call.
    void read_rows(int count, const Store& store, const RowStart& row_start);

    // Rows read so far.
    int rows_read() const;

private:
    class State;
    std::unique_ptr<State> state_;
};

// An ASCII grid file read through its header and values: the header is
// read, and the file's room for the values checked, when it is made. Every
// format error is a raster::InputError "File PATH: WHAT.".
class GridFile {
public:
    // Reads the header of `file`, named `path` in messages, of `file_size`
    // bytes (-1 when unknown; see require_room_for_values).
    GridFile(std::FILE* file, std::string path, long long file_size);
    ~GridFile();
    GridFile(const GridFile&) = delete;
    GridFile& operator=(const GridFile&) = delete;

    const Header& header() const { return header_; }

    // As ValueReader::read_rows. The value reader is made at the first call,
    // after the caller has made room for the values, with `team` to share
    // out the reading (see ValueReader) from then on.
    void read_rows(int count, const Store& store, const RowStart& row_start, WorkerTeam* team = nullptr);

    // Makes the value reader now, as the first read_rows() with `team`
    // would: its buffers and blocks are then mapped on this
    // thread before the reading, not by the first read while other threads
    // take page faults (mapping waits for them).
    void prepare_values(WorkerTeam* team);

    int rows_read() const;

    // Once every row is read: frees the value reader's buffers and blocks;
    // rows_read() stays, and read_rows() finds no rows left.
    void release();

    // Throws the input error of this file saying `what`.
    [[noreturn]] void refuse(const std::string& what) const;

private:
    std::string path_;
    WordReader words_;
    Header header_;
    bool have_first_ = false;
    std::string_view first_; // in the word reader's buffer, which nothing reads on before the values
    std::unique_ptr<ValueReader> values_;
    bool released_ = false; // every row read, values_ freed
};

} // namespace ascii_grid

#endif
