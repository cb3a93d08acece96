// The engine as a Python extension module: numpy arrays measured in place
// by the command line's analysis, and the command line itself run in this
// process. The Python package (orvantis_gauge/__init__.py) wraps it.
#include "array_rows.h"
#include "gis.h"
#include "in_process.h"
#include "inputs.h"
#include "outputs.h"
#include "WORKERS.h"
#include "zone_analysis.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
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

// The zones' figures of `dem` and `mask` as the command line's JSON gives
// them; the per-pixel surfaces to `sink` when it is given.
std::string measure_arrays(const py::array& dem, const py::array& mask, const ArrayRun& run,
                           zones::SurfaceSink* sink)
{
    if (!(std::isfinite(run.pixel_size) && run.pixel_size > 0.0))
        throw Refusal("pixel_size must be a positive number of metres, found " + cli::shortest(run.pixel_size));
    if (run.threads < 0)
        throw Refusal("threads must be 0 (one per processor) or more, found " + std::to_string(run.threads));
    const raster::ArrayView dem_view = view_of(dem, "DEM");
    const raster::ArrayView mask_view = view_of(mask, "mask");
    if (dem_view.rows != mask_view.rows || dem_view.columns != mask_view.columns)
        throw Refusal("the DEM array has shape " + shape_text(dem) + " and the mask array " + shape_text(mask)
                      + ": they must be of the same shape");
    cli::Options options;
    options.dem_path = "DEM array";
    options.mask_path = "mask array";
    options.zones = run.zones;
    raster::RasterInfo dem_info;
    dem_info.has_nodata = run.nodata.has_value();
    dem_info.nodata = run.nodata.value_or(0.0);
    cli::Inputs inputs;
    inputs.dem = raster::array_rows(dem_view, dem_info, "DEM array", false);
    inputs.mask = raster::array_rows(mask_view, raster::RasterInfo{}, "mask array", true);
    inputs.pixel_size = run.pixel_size;
    inputs.gis = std::make_unique<cli::GisRun>(options);

    zones::Options analysis_options;
    analysis_options.rule = run.zones ? zones::ZoneRule::every_value : zones::ZoneRule::area_of_ones;
    analysis_options.pixel_size = run.pixel_size;
    analysis_options.threads = run.threads;
    analysis_options.surface_sink = sink;
    zones::Analysis analysis;
    {
        const py::gil_scoped_release unlocked;
        analysis = zones::analyse(*inputs.dem, *inputs.mask, analysis_options);
    }
    return cli::results_json(cli::checked_results(options, inputs, analysis));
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
}
