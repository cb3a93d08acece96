// Partial results as JSON, read back and merged (see partials.h).
#include "partials.h"
#include "number_text.h"

#include "inputs.h"
#include "platform.h"
#include "results.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// Written as "format" by partial_json and compared by read_partial, so a change here makes files
// written before it unreadable.
const char* const format_name = "orvantis_gauge partial";

// The last row and column are inclusive: a window with first_row 10 and rows 5 reads "rows 10 to
// 14". Both bounds count from 0, as in the JSON.
std::string window_text(const zones::Rectangle& window)
{
    return "rows " + std::to_string(window.first_row) + " to " + std::to_string(window.first_row + window.rows - 1)
         + ", columns " + std::to_string(window.first_column) + " to "
         + std::to_string(window.first_column + window.columns - 1);
}

// Spells out the grid for the message of merge_partial about different grids, where the texts of
// both stand side by side so that the user can see which property differs.
std::string grid_text(const PartialGrid& grid)
{
    std::string text = std::to_string(grid.lines) + " x " + std::to_string(grid.columns) + " pixels of "
                     + number_text(grid.pixel_size) + " m, corner " + number_text(grid.corner[0]) + " "
                     + number_text(grid.corner[1]);
    if (grid.geotransform) {
        text += ", geotransform";
        for (const double value : *grid.geotransform)
            text += " " + number_text(value);
    }
    text += grid.nodata ? ", no-data " + number_text(*grid.nodata) : ", no no-data value";
    text += grid.crs.empty() ? ", no coordinate system" : ", " + grid.crs;
    return text + (grid.zones ? ", --zones" : ", the area of value 1");
}

// With `found` false the row and column are ignored and null is written; Reader::position takes
// that null back as "no position".
Json position_json(bool found, int row, int column)
{
    return found ? Json::array({row, column}) : Json(nullptr);
}

// Both windows are half-open ranges, so windows that only touch do not overlap: rows 0 to 9
// (first_row 0, rows 10) and a window from row 10 fail the test 10 < 0 + 10. Sharing pixels needs
// an overlap in rows and in columns at once.
bool overlap(const zones::Rectangle& a, const zones::Rectangle& b)
{
    return a.first_row < b.first_row + b.rows && b.first_row < a.first_row + a.rows
        && a.first_column < b.first_column + b.columns && b.first_column < a.first_column + a.columns;
}

// Adds a window to `windows`, refusing one that overlaps a window there.
void add_window(std::vector<PartialWindow>& windows, PartialWindow&& window)
{
    // Compares against all windows held so far, so the list stays free of shared pixels as long as
    // windows enter through here. merge_partial relies on that when it adds up pixel counts.
    for (const PartialWindow& held : windows)
        if (overlap(held.pixels, window.pixels))
            throw RunError("the partials overlap: the window " + window_text(held.pixels) + " of " + held.source
                           + " and the window " + window_text(window.pixels) + " of " + window.source
                           + " share pixels; give each pixel of the grid to one window");
    windows.push_back(std::move(window));
}

// Rows decide first and columns only break a tie: (2, 9) comes before (3, 0). A position is not
// before itself.
bool before_in_scan_order(int row, int column, int other_row, int other_column)
{
    return std::tie(row, column) < std::tie(other_row, other_column);
}

// Reading: every key checked, with what was expected.
struct Reader {
    // A reference, not a copy: the string must outlive the Reader. It names the partial in the
    // errors.
    const std::string& name;

    // Being noreturn, it lets the callers go on after a failed check without an else or a dummy
    // return value.
    [[noreturn]] void refuse(const std::string& what) const
    {
        throw RunError("the partial " + name + " cannot be merged: " + what);
    }

    // Returns a reference into the document, good only while the document lives. A key holding
    // null counts as present; whether null is allowed is for the caller to decide.
    const Json& member(const Json& object, const char* key) const
    {
        if (!object.is_object() || !object.contains(key))
            refuse(std::string("it has no \"") + key + "\"");
        return object.at(key);
    }

    // JSON integers only: 12 passes, 12.0 is refused because the library holds it as a
    // floating-point number.
    long long whole(const Json& object, const char* key) const
    {
        const Json& value = member(object, key);
        if (!value.is_number_integer())
            refuse(std::string("\"") + key + "\" is not a whole number");
        return value.get<long long>();
    }

    // The upper bound is the largest 32-bit int, so the cast below loses nothing. `least` is 0 for
    // positions and 1 for sizes, which rules out empty windows and grids. `what` goes into the
    // message as given, so key names bring their own quotes.
    int count(const Json& value, const char* what, long long least) const
    {
        if (!value.is_number_integer() || value.get<long long>() < least || value.get<long long>() > 2147483647)
            refuse(std::string(what) + " is not a whole number of " + std::to_string(least) + " or more");
        return static_cast<int>(value.get<long long>());
    }

    // Integers are accepted too, so a pixel size written as 1 reads the same as 1.0.
    double number(const Json& value, const char* what) const
    {
        if (!value.is_number())
            refuse(std::string(what) + " is not a number");
        return value.get<double>();
    }

    // On null, `row` and `column` keep the values the caller had in them. Otherwise both must be
    // whole numbers of 0 or more.
    void position(const Json& value, const char* what, int& row, int& column) const
    {
        if (value.is_null())
            return;
        if (!value.is_array() || value.size() != 2)
            refuse(std::string(what) + " is not [row, column] or null");
        row = count(value[0], what, 0);
        column = count(value[1], what, 0);
    }

    PartialGrid grid(const Json& json) const
    {
        PartialGrid grid;
        grid.lines = count(member(json, "lines"), "\"lines\"", 1);
        grid.columns = count(member(json, "columns"), "\"columns\"", 1);
        grid.pixel_size = number(member(json, "pixel_size_m"), "\"pixel_size_m\"");
        const Json& corner = member(json, "corner");
        if (!corner.is_array() || corner.size() != 2)
            refuse("\"corner\" is not [x, y]");
        grid.corner = {number(corner[0], "\"corner\""), number(corner[1], "\"corner\"")};
        const Json& geotransform = member(json, "geotransform");
        // Null leaves the optional empty, the counterpart of what partial_json writes for a grid
        // without a geotransform.
        if (!geotransform.is_null()) {
            if (!geotransform.is_array() || geotransform.size() != 6)
                refuse("\"geotransform\" is not six numbers or null");
            std::array<double, 6> values{};
            for (std::size_t k = 0; k < 6; ++k)
                values[k] = number(geotransform[k], "\"geotransform\"");
            grid.geotransform = values;
        }
        const Json& nodata = member(json, "nodata");
        if (!nodata.is_null())
            grid.nodata = number(nodata, "\"nodata\"");
        const Json& crs = member(json, "crs");
        if (!crs.is_null() && !crs.is_string())
            refuse("\"crs\" is not a coordinate system or null");
        // An empty string stands for "no coordinate system" in memory and null stands for it in
        // the file; partial_json does the reverse mapping.
        grid.crs = crs.is_null() ? std::string() : crs.get<std::string>();
        const Json& zones = member(json, "zones");
        if (!zones.is_boolean())
            refuse("\"zones\" is not true or false");
        grid.zones = zones.get<bool>();
        return grid;
    }

    zones::ZoneResult zone(const Json& json) const
    {
        zones::ZoneResult zone;
        zone.value = number(member(json, "zone"), "\"zone\"");
        zone.sums.inside = whole(json, "pixels");
        zone.sums.perimeter = whole(json, "perimeter_pixels");
        zone.sums.dorvel_eighths = whole(json, "dorvel_eighths");
        zone.sums.border = whole(json, "border_pixels");
        const Json& exact = member(json, "surface_3d_exact");
        if (!exact.is_string())
            refuse("\"surface_3d_exact\" is not the text of an exact sum");
        // A malformed sum surfaces as std::invalid_argument; it is turned into the same RunError
        // as the other refusals, so that the message names the partial.
        try {
            zone.surface_3d = ExactSum::from_text(exact.get<std::string>());
        } catch (const std::invalid_argument&) {
            refuse("\"surface_3d_exact\" is not the text of an exact sum: " + exact.get<std::string>());
        }
        // The rounded value is not in the file but derived from the exact sum, so the two agree
        // after reading. merge_partial derives it again after adding.
        zone.sums.surface_3d = zone.surface_3d.value();
        return zone;
    }
};

} // namespace

std::string partial_json(const Partial& partial)
{
    // An ordered_json keeps keys in the order they are assigned, so the order of the statements
    // below is the order of the keys in the file.
    Json document;
    document["format"] = format_name;
    document["version"] = partial_format_version;
    document["dem"] = partial.dem_path;
    document["mask"] = partial.mask_path;
    const PartialGrid& grid = partial.grid;
    Json& grid_json = document["grid"];
    grid_json["lines"] = grid.lines;
    grid_json["columns"] = grid.columns;
    grid_json["pixel_size_m"] = grid.pixel_size;
    grid_json["corner"] = grid.corner;
    grid_json["geotransform"] = grid.geotransform ? Json(*grid.geotransform) : Json(nullptr);
    grid_json["nodata"] = grid.nodata ? Json(*grid.nodata) : Json(nullptr);
    grid_json["crs"] = grid.crs.empty() ? Json(nullptr) : Json(grid.crs);
    grid_json["zones"] = grid.zones;
    Json windows = Json::array();
    // A braced list of four plain numbers becomes a JSON array, [row, column, lines, columns], the
    // order in which read_partial takes them. The window's source is not written; on reading, the
    // name of the partial takes its place.
    for (const PartialWindow& window : partial.windows)
        windows.push_back({window.pixels.first_row, window.pixels.first_column, window.pixels.rows,
                           window.pixels.columns});
    document["windows"] = std::move(windows);
    const zones::MissingElevations& missing = partial.analysis.missing;
    document["missing_elevations"] = {{"count", missing.count},
                                      {"first", position_json(missing.count > 0, missing.first_row, missing.first_column)}};
    const zones::PrecisionLoss& loss = partial.analysis.precision_loss;
    document["precision_loss"] = position_json(loss.found, loss.first_row, loss.first_column);
    Json results = Json::array();
    // Here the inner braces are pairs starting with a string, which the library turns into an
    // object. The surface goes out as the text of its exact sum, so a later merge adds exact sums
    // and not rounded ones.
    for (const zones::ZoneResult& zone : partial.analysis.zones)
        results.push_back({{"zone", zone.value},
                           {"pixels", zone.sums.inside},
                           {"perimeter_pixels", zone.sums.perimeter},
                           {"dorvel_eighths", zone.sums.dorvel_eighths},
                           {"border_pixels", zone.sums.border},
                           {"surface_3d_exact", zone.surface_3d.to_text()}});
    document["results"] = std::move(results);
    // The replace handler puts a substitute character for bytes that are not valid UTF-8, for
    // instance in a path; the default handler would throw. Such a path does not read back byte for
    // byte.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Checks run from the outside in: JSON syntax, format, version, and only then the contents, so
// that a foreign file or another version is reported as such and not as a missing key. The grid is
// read before the windows because they are checked against it.
Partial read_partial(const std::string& text, const std::string& name)
{
    const Reader reader{name};
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& error) {
        reader.refuse(std::string("it is not JSON (") + error.what() + ")");
    }
    // The order of the tests matters: operator[] on this non-const document would insert a missing
    // key, so contains() has to come first.
    if (!document.is_object() || !document.contains("format") || document["format"] != format_name)
        reader.refuse(std::string("it is not a partial of orvantis_gauge (its \"format\" is not \"") + format_name
                      + "\"): write partials with --window ... --format partial");
    const long long version = reader.whole(document, "version");
    if (version != partial_format_version)
        reader.refuse("it is of version " + std::to_string(version) + " of the partial form, this program reads version "
                      + std::to_string(partial_format_version));
    Partial partial;
    const Json& dem = reader.member(document, "dem");
    const Json& mask = reader.member(document, "mask");
    if (!dem.is_string() || !mask.is_string())
        reader.refuse("\"dem\" or \"mask\" is not a path");
    partial.dem_path = dem.get<std::string>();
    partial.mask_path = mask.get<std::string>();
    partial.grid = reader.grid(reader.member(document, "grid"));
    const Json& windows = reader.member(document, "windows");
    if (!windows.is_array())
        reader.refuse("\"windows\" is not a list");
    for (const Json& window : windows) {
        if (!window.is_array() || window.size() != 4)
            reader.refuse("a window is not [row, column, lines, columns]");
        const zones::Rectangle pixels{reader.count(window[0], "a window's row", 0),
                                      reader.count(window[1], "a window's column", 0),
                                      reader.count(window[2], "a window's lines", 1),
                                      reader.count(window[3], "a window's columns", 1)};
        // Added as long long because two values up to 2147483647 can exceed an int. Past this
        // check, first_row + rows is at most the grid's lines, so later code can add them as int;
        // the same holds for columns.
        if (static_cast<long long>(pixels.first_row) + pixels.rows > partial.grid.lines
            || static_cast<long long>(pixels.first_column) + pixels.columns > partial.grid.columns)
            reader.refuse("its window " + window_text(pixels) + " lies outside its grid of "
                          + std::to_string(partial.grid.lines) + " x " + std::to_string(partial.grid.columns)
                          + " pixels");
        // Windows of one partial are checked against each other here, those of different partials
        // in merge_partial. `name` becomes the window's source for messages.
        add_window(partial.windows, PartialWindow{pixels, name});
    }
    const Json& missing = reader.member(document, "missing_elevations");
    partial.analysis.missing.count = reader.whole(missing, "count");
    reader.position(reader.member(missing, "first"), "\"missing_elevations\" \"first\"",
                    partial.analysis.missing.first_row, partial.analysis.missing.first_column);
    zones::PrecisionLoss& loss = partial.analysis.precision_loss;
    const Json& loss_json = reader.member(document, "precision_loss");
    // The file has no separate flag: a position means that a loss was found, null that none was.
    loss.found = !loss_json.is_null();
    reader.position(loss_json, "\"precision_loss\"", loss.first_row, loss.first_column);
    const Json& results = reader.member(document, "results");
    if (!results.is_array())
        reader.refuse("\"results\" is not a list");
    for (const Json& zone : results) {
        partial.analysis.zones.push_back(reader.zone(zone));
        // Strictly ascending, so a repeated value is refused as well: 1, 2, 2 fails at the second
        // 2. The merge in merge_partial walks two such lists side by side and depends on this
        // order.
        if (partial.analysis.zones.size() > 1
            && !(partial.analysis.zones[partial.analysis.zones.size() - 2].value < partial.analysis.zones.back().value))
            reader.refuse("its zones are not in ascending order of value");
    }
    return partial;
}

Partial read_partial_file(const std::string& path)
{
    const std::string cannot = "the partial file " + path + " cannot be read: ";
    std::error_code error;
    // Tested before opening, since on some platforms a folder opens as a stream without an error.
    // The error code is not looked at: for a path that does not exist the answer is false, and the
    // open below reports it.
    if (std::filesystem::is_directory(path, error))
        throw RunError(cannot + "it is a folder");
    // Cleared so that a value left by an earlier call is not reported as the reason. Where the
    // open fails without setting errno, EIO stands in.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw RunError(cannot + platform::error_text(errno != 0 ? errno : EIO));
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        throw RunError(cannot + platform::error_text(errno != 0 ? errno : EIO));
    // Without this test an empty file would be refused as invalid JSON, a less helpful message.
    if (text.str().empty())
        throw RunError("the partial file " + path + " is empty: it holds no partial results");
    return read_partial(text.str(), path);
}

// Adds `more` into `total`: grids compared first, then windows, zones and positions. `total` must
// already carry the grid, for instance by starting as the first partial. If a window overlaps, the
// ones before it have already been moved into `total`, so it is not a usable result after a throw.
void merge_partial(Partial& total, Partial&& more)
{
    // The conditional yields a new string, kept alive by the reference, so it does not depend on
    // the windows that are moved out below.
    const std::string& source = more.windows.empty() ? std::string("a partial without windows")
                                                     : more.windows.front().source;
    if (!(total.grid == more.grid))
        throw RunError("the partials are of different grids: " + source + " of " + grid_text(more.grid) + ", "
                       + (total.windows.empty() ? std::string("the others") : total.windows.front().source) + " of "
                       + grid_text(total.grid));
    for (PartialWindow& window : more.windows)
        add_window(total.windows, std::move(window));

    // The zones of both, in ascending order of value.
    std::vector<zones::ZoneResult> merged;
    auto a = total.analysis.zones.begin();
    auto b = more.analysis.zones.begin();
    while (a != total.analysis.zones.end() || b != more.analysis.zones.end()) {
        // Takes the smaller front value; the end tests come first so that neither iterator is read
        // past its list. Zones 1, 3 merged with 2, 3 give 1, then 2, then a single 3 with the sums
        // of both.
        if (b == more.analysis.zones.end() || (a != total.analysis.zones.end() && a->value < b->value)) {
            merged.push_back(std::move(*a++));
        } else if (a == total.analysis.zones.end() || b->value < a->value) {
            merged.push_back(std::move(*b++));
        } else {
            // The same zone in both partials. Plain addition is right because add_window has made
            // sure that no pixel belongs to two windows, so none is counted twice.
            zones::ZoneResult zone = std::move(*a++);
            zone.sums.inside += b->sums.inside;
            zone.sums.perimeter += b->sums.perimeter;
            zone.sums.dorvel_eighths += b->sums.dorvel_eighths;
            zone.sums.border += b->sums.border;
            zone.surface_3d += b->surface_3d;
            // Rounded once from the merged exact sum; adding the two rounded values would bring in
            // rounding that depends on how the grid was split.
            zone.sums.surface_3d = zone.surface_3d.value();
            merged.push_back(std::move(zone));
            ++b;
        }
    }
    total.analysis.zones = std::move(merged);

    zones::MissingElevations& missing = total.analysis.missing;
    const zones::MissingElevations& more_missing = more.analysis.missing;
    // Must run before the counts are added: a count of 0 in `total` means that it holds no
    // position yet, so the one from `more` is taken without comparing. The earliest position in
    // scan order wins, whatever the order of merging.
    if (more_missing.count > 0
        && (missing.count == 0
            || before_in_scan_order(more_missing.first_row, more_missing.first_column, missing.first_row,
                                    missing.first_column))) {
        missing.first_row = more_missing.first_row;
        missing.first_column = more_missing.first_column;
    }
    missing.count += more_missing.count;
    zones::PrecisionLoss& loss = total.analysis.precision_loss;
    const zones::PrecisionLoss& more_loss = more.analysis.precision_loss;
    if (more_loss.found
        && (!loss.found
            || before_in_scan_order(more_loss.first_row, more_loss.first_column, loss.first_row, loss.first_column)))
        loss = more_loss;
}

// Splits the grid into bands of rows and sweeps each from left to right for uncovered columns. It
// throws at the first gap found, naming a window that would fill it in that band; a partial
// without windows fails with the whole grid as the gap.
void require_whole_grid(const Partial& partial)
{
    const PartialGrid& grid = partial.grid;
    // Bands of rows between the windows' first and last rows: within one,
    // each window holds all rows or none.
    std::vector<int> edges{0, grid.lines};
    for (const PartialWindow& window : partial.windows) {
        edges.push_back(window.pixels.first_row);
        edges.push_back(window.pixels.first_row + window.pixels.rows);
    }
    // Sorted and without duplicates, neighbouring edges bound the bands. In a grid of 100 lines,
    // windows over rows 0 to 59 and 40 to 99 give the edges 0, 40, 60, 100 and so three bands.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> spans;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const int band = edges[k];
        // Testing the band's first row is enough, since no window starts or ends inside a band.
        spans.clear();
        for (const PartialWindow& window : partial.windows)
            if (window.pixels.first_row <= band && band < window.pixels.first_row + window.pixels.rows)
                spans.emplace_back(window.pixels.first_column, window.pixels.first_column + window.pixels.columns);
        std::sort(spans.begin(), spans.end());
        // The columns before `covered` are known to be held by a window of this band.
        int covered = 0;
        // An empty span at the right edge makes the loop notice a gap after the last window. It
        // goes in after sorting and still belongs last, as windows inside the grid start before
        // that column.
        spans.emplace_back(grid.columns, grid.columns);
        for (const auto& [first, end] : spans) {
            // With 10 columns and spans 0 to 4 and 6 to 10 (ends exclusive), `covered` is 4 when
            // `first` is 6, so the gap starts at column 4 and is 2 wide.
            if (first > covered)
                throw RunError("the partials do not cover the grid: no window holds "
                               + window_text({band, covered, edges[k + 1] - band, first - covered})
                               + "; measure that window too (--window " + std::to_string(band) + " "
                               + std::to_string(covered) + " " + std::to_string(edges[k + 1] - band) + " "
                               + std::to_string(first - covered) + " --format partial)");
            covered = std::max(covered, end);
        }
    }
}

} // namespace cli
