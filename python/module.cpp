// The engine as a Python extension module: numpy arrays measured in place
// by the command line's analysis, and the command line itself run in this
// process. The Python package (orvantis_gauge/__init__.py) wraps it.
#include "array_rows.h"
#include "number_text.h"
#include "in_process.h"
#include "outputs.h"
#include "partials.h"
#include "zone_analysis.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The one exception class of the module: a run that cannot be done as asked.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string dtype_name(const py::array& array)
{
    return py::str(array.dtype()).cast<std::string>();
}

// The sample type of `array`, or a Refusal naming `role` when it holds no
// numbers of a kind the engine reads.
raster::SampleType sample_type_of(const py::array& array, const std::string& role)
{
    const char kind = array.dtype().kind();
    const py::ssize_t size = array.itemsize();
    using raster::SampleType;
    if (kind == 'f' && size == 8)
        return SampleType::float64;
    if (kind == 'f' && size == 4)
        return SampleType::float32;
    if (kind == 'b')
        return SampleType::uint8;
    if (kind == 'i' || kind == 'u') {
        const bool is_signed = kind == 'i';
        switch (size) {
        case 1: return is_signed ? SampleType::int8 : SampleType::uint8;
        case 2: return is_signed ? SampleType::int16 : SampleType::uint16;
        case 4: return is_signed ? SampleType::int32 : SampleType::uint32;
        case 8: return is_signed ? SampleType::int64 : SampleType::uint64;
        default: break;
        }
    }
    throw Refusal("the " + role + " array has dtype " + dtype_name(array)
                  + ", which holds no numbers the engine reads: give float64, float32, integers or booleans");
}

// A view of the two-dimensional array `array`, read where it lies.
raster::ArrayView view_of(const py::array& array, const std::string& role)
{
    if (array.ndim() != 2)
        throw Refusal("the " + role + " array has " + std::to_string(array.ndim())
                      + " dimensions: give a two-dimensional array (rows, columns)");
    constexpr py::ssize_t most = 2147483647;
    if (array.shape(0) > most || array.shape(1) > most)
        throw Refusal("the " + role + " array has more than 2147483647 rows or columns");
    raster::ArrayView view;
    view.data = array.data();
    view.type = sample_type_of(array, role);
    view.rows = static_cast<int>(array.shape(0));
    view.columns = static_cast<int>(array.shape(1));
    view.row_stride = array.strides(0);
    view.column_stride = array.strides(1);
    return view;
}

std::string shape_text(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t k = 0; k < array.ndim(); ++k)
        text += (k > 0 ? ", " : "") + std::to_string(array.shape(k));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// What a measurement of arrays is asked for.
struct ArrayRun {
    double pixel_size = 0.0;
    bool zones = false;
    std::optional<double> nodata;
    int threads = 0;
};

// Receives each row's surfaces into a float64 array, NaN outside every zone.
class SurfaceArray final : public zones::SurfaceSink {
public:
    explicit SurfaceArray(py::array_t<double>& out) : out_(out.mutable_unchecked<2>()) {}

    void surface_row(int row, const double* surfaces, const bool* in_zone) override
    {
        for (py::ssize_t j = 0; j < out_.shape(1); ++j)
            out_(row, j) = in_zone[j] ? surfaces[j] : std::nan("");
    }

private:
    py::detail::unchecked_mutable_reference<double, 2> out_;
};

// The names of the arrays in messages, where the command line names its
// files: "the DEM array", "the area of the mask array".
cli::Options named_options(bool zones)
{
    cli::Options options;
    options.dem_path = "array";
    options.mask_path = "array";
    options.zones = zones;
    return options;
}

// The analysis of `dem` and `mask`, the pixels of `counted` alone when it
// is given (the arrays then hold the halo around it).
zones::Analysis analyse_arrays(const py::array& dem, const py::array& mask, const ArrayRun& run,
                               const std::optional<zones::Rectangle>& counted, zones::SurfaceSink* sink,
                               std::array<int, 2> origin = {0, 0})
{
    if (!(std::isfinite(run.pixel_size) && run.pixel_size > 0.0))
        throw Refusal("pixel_size must be a positive number of metres, found " + number_text(run.pixel_size));
    if (run.threads < 0)
        throw Refusal("threads must be 0 (one per processor) or more, found " + std::to_string(run.threads));
    const raster::ArrayView dem_view = view_of(dem, "DEM");
    raster::ArrayView mask_view = view_of(mask, "mask");
    mask_view.first_row = origin[0];
    mask_view.first_column = origin[1];
    if (dem_view.rows != mask_view.rows || dem_view.columns != mask_view.columns)
        throw Refusal("the DEM array has shape " + shape_text(dem) + " and the mask array " + shape_text(mask)
                      + ": they must be of the same shape");
    raster::RasterInfo dem_info;
    dem_info.has_nodata = run.nodata.has_value();
    dem_info.nodata = run.nodata.value_or(0.0);
    const std::unique_ptr<raster::RowReader> dem_rows = raster::array_rows(dem_view, dem_info, "DEM array", false);
    const std::unique_ptr<raster::RowReader> mask_rows =
        raster::array_rows(mask_view, raster::RasterInfo{}, "mask array", true);
    zones::Options options;
    options.rule = run.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    options.pixel_size = run.pixel_size;
    options.threads = run.threads;
    options.surface_sink = sink;
    options.counted = counted;
    const py::gil_scoped_release unlocked;
    return zones::analyse(*dem_rows, *mask_rows, options);
}

// The zones' figures of `dem` and `mask` as the command line's JSON gives
// them; the per-pixel surfaces to `sink` when it is given.
std::string measure_arrays(const py::array& dem, const py::array& mask, const ArrayRun& run,
                           zones::SurfaceSink* sink)
{
    const zones::Analysis analysis = analyse_arrays(dem, mask, run, std::nullopt, sink);
    const cli::MeasuredGrid grid{static_cast<int>(dem.shape(0)), static_cast<int>(dem.shape(1)), run.pixel_size,
                                 run.nodata, nullptr, {}, {}};
    return cli::results_json(cli::checked_results(named_options(run.zones), grid, analysis));
}

// Where a block of arrays lies in its grid, and the window of it that counts.
struct BlockPlace {
    std::array<int, 2> grid_shape{};   // lines, columns
    std::array<int, 2> origin{};       // the block's first row and column in the grid
    std::array<int, 4> window{};       // row, column, lines, columns, in the grid
    std::optional<std::array<double, 6>> geotransform;
    std::array<double, 2> corner{};
};

std::string window_text(const std::array<int, 4>& window)
{
    return "(" + std::to_string(window[0]) + ", " + std::to_string(window[1]) + ", " + std::to_string(window[2])
         + ", " + std::to_string(window[3]) + ")";
}

// The window in the block's pixels; a Refusal when the block does not hold
// it with its halo where the grid goes on.
zones::Rectangle counted_in_block(const BlockPlace& place, int rows, int columns)
{
    const auto [row, column, lines, window_columns] = place.window;
    const auto [grid_lines, grid_columns] = place.grid_shape;
    if (row < 0 || column < 0 || lines < 1 || window_columns < 1 || static_cast<long long>(row) + lines > grid_lines
        || static_cast<long long>(column) + window_columns > grid_columns)
        throw Refusal("the window " + window_text(place.window) + " (row, column, lines, columns) is not inside the "
                      "grid of " + std::to_string(grid_lines) + " x " + std::to_string(grid_columns) + " pixels");
    constexpr int halo = 2;
    const int need_first_row = std::max(0, row - halo);
    const int need_first_column = std::max(0, column - halo);
    const int need_end_row = std::min(grid_lines, row + lines + halo);
    const int need_end_column = std::min(grid_columns, column + window_columns + halo);
    const auto [origin_row, origin_column] = place.origin;
    if (origin_row != need_first_row || origin_column != need_first_column || origin_row + rows != need_end_row
        || origin_column + columns != need_end_column)
        throw Refusal("the arrays of " + std::to_string(rows) + " x " + std::to_string(columns) + " pixels from ("
                      + std::to_string(origin_row) + ", " + std::to_string(origin_column) + ") are not the window "
                      + window_text(place.window) + " with its halo of two rows and columns where the grid goes on");
    return {row - origin_row, column - origin_column, lines, window_columns};
}

// The partial results of the window of a block, in the JSON form of
// --format partial.
std::string partial(const py::array& dem, const py::array& mask, double pixel_size, bool zones,
                    std::optional<double> nodata, int threads, const BlockPlace& place, const std::string& dem_name,
                    const std::string& mask_name)
{
    const raster::ArrayView dem_view = view_of(dem, "DEM");
    const zones::Rectangle counted = counted_in_block(place, dem_view.rows, dem_view.columns);
    cli::Partial result;
    result.analysis = analyse_arrays(dem, mask, {pixel_size, zones, nodata, threads}, counted, nullptr, place.origin);
    zones::Analysis& analysis = result.analysis;
    if (analysis.missing.count > 0) {
        analysis.missing.first_row += place.origin[0];
        analysis.missing.first_column += place.origin[1];
    }
    if (analysis.precision_loss.found) {
        analysis.precision_loss.first_row += place.origin[0];
        analysis.precision_loss.first_column += place.origin[1];
    }
    result.dem_path = dem_name;
    result.mask_path = mask_name;
    result.grid = {place.grid_shape[0], place.grid_shape[1], pixel_size, place.corner, place.geotransform,
                   nodata && !std::isnan(*nodata) ? nodata : std::nullopt, zones, std::string()};
    result.windows.push_back({{place.window[0], place.window[1], place.window[2], place.window[3]}, "the window"});
    return cli::partial_json(result);
}

// Partials (their JSON texts) added up: the figures' JSON, or with
// `as_partial` the merged partial.
std::string merge(const std::vector<std::string>& texts, bool as_partial)
{
    std::vector<cli::Partial> partials;
    for (std::size_t k = 0; k < texts.size(); ++k)
        partials.push_back(cli::read_partial(texts[k], "partials[" + std::to_string(k) + "]"));
    const py::gil_scoped_release unlocked;
    const cli::Partial total = cli::merged_partial(std::move(partials));
    return as_partial ? cli::partial_json(total) : cli::results_json(cli::merged_results(total));
}

std::string measure(const py::array& dem, const py::array& mask, double pixel_size, bool zones,
                    std::optional<double> nodata, int threads)
{
    return measure_arrays(dem, mask, {pixel_size, zones, nodata, threads}, nullptr);
}

// The per-pixel surfaces and the figures' JSON.
py::tuple surface_grid(const py::array& dem, const py::array& mask, double pixel_size, bool zones,
                       std::optional<double> nodata, int threads)
{
    py::array_t<double> surfaces({dem.ndim() > 0 ? dem.shape(0) : 0, dem.ndim() > 1 ? dem.shape(1) : 0});
    SurfaceArray sink(surfaces);
    std::string figures = measure_arrays(dem, mask, {pixel_size, zones, nodata, threads}, &sink);
    return py::make_tuple(surfaces, figures);
}

std::string measure_file(const std::vector<std::string>& arguments)
{
    const py::gil_scoped_release unlocked;
    return cli::command_line_results(arguments);
}

} // namespace

PYBIND11_MODULE(_engine, module)
{
    module.doc() = "The engine of orvantis_gauge; use the orvantis_gauge package.";
    static py::exception<Refusal> error(module, "Error", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const Refusal& refusal) {
            error(refusal.what());
        } catch (const cli::CommandLineFailure& failure) {
            std::string messages = failure.what();
            while (!messages.empty() && messages.back() == '\n')
                messages.pop_back();
            error(messages.c_str());
        } catch (const raster::InputError& input) {
            error(input.what());
        } catch (const cli::RunError& run) {
            error(run.what());
        } catch (const std::invalid_argument& invalid) {
            error(invalid.what());
        }
    });
    module.def("measure", &measure, py::arg("dem"), py::arg("mask"), py::arg("pixel_size"), py::arg("zones"),
               py::arg("nodata"), py::arg("threads"));
    module.def("surface_grid", &surface_grid, py::arg("dem"), py::arg("mask"), py::arg("pixel_size"),
               py::arg("zones"), py::arg("nodata"), py::arg("threads"));
    module.def("measure_file", &measure_file, py::arg("arguments"));
    module.def(
        "partial",
        [](const py::array& dem, const py::array& mask, double pixel_size, bool zones, std::optional<double> nodata,
           int threads, std::array<int, 2> grid_shape, std::array<int, 2> origin, std::array<int, 4> window,
           std::optional<std::array<double, 6>> geotransform, std::array<double, 2> corner, const std::string& dem_name,
           const std::string& mask_name) {
            return partial(dem, mask, pixel_size, zones, nodata, threads,
                           {grid_shape, origin, window, geotransform, corner}, dem_name, mask_name);
        },
        py::arg("dem"), py::arg("mask"), py::arg("pixel_size"), py::arg("zones"), py::arg("nodata"),
        py::arg("threads"), py::arg("grid_shape"), py::arg("origin"), py::arg("window"), py::arg("geotransform"),
        py::arg("corner"), py::arg("dem_name"), py::arg("mask_name"));
    module.def("merge", &merge, py::arg("partials"), py::arg("as_partial"));
}
