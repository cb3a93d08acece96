// The quick-look map of --preview (see preview.h).
#include "preview.h"

#include <cairo.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <utility>

namespace cli {

// --- The cells ----------------------------------------------------------

namespace {

// Gathers a coarse roughness map while an analysis delivers its rows, then paints it over a
// hillshade as a PNG. For a row to count, its zone row comes first, then its surface row, then the
// zone row below it, because a pixel is judged by its eight neighbours; three label rows and one
// surface row are all that is buffered. Pixels are averaged into square cells, which bounds the
// picture's size whatever the grid's. Once the rows are in, PreviewOutput::write has GDAL shade
// the DEM on the same cells and draws hillshade, roughness, outlines, labels and legend in that
// order.
int ceiling_of_ratio(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

} // namespace

// A cell is block_ pixels square, the smallest whole number that keeps the longer side within
// longest_side. With 2500 x 1800 pixels and a longest side of 1000, block_ is 3 and there are 834
// x 600 cells, the last row being only partly filled. Members are initialised in the order of
// their declaration, so block_ has to be declared before the two cell counts that use it.
PreviewCells::PreviewCells(int rows, int columns, double pixel_size, int longest_side)
    : rows_(rows), columns_(columns), pixel_area_(pixel_size * pixel_size),
      block_(std::max(1, ceiling_of_ratio(std::max(rows, columns), longest_side))),
      cell_rows_(ceiling_of_ratio(rows, block_)), cell_columns_(ceiling_of_ratio(columns, block_))
{
    const auto cells = static_cast<std::size_t>(cell_rows_) * static_cast<std::size_t>(cell_columns_);
    sums_.assign(cells, 0.0);
    counts_.assign(cells, 0);
    zones_.assign(cells, 0.0);
    for (std::vector<double>& labels : labels_)
        labels.assign(static_cast<std::size_t>(columns_), 0.0);
    waiting_surfaces_.assign(static_cast<std::size_t>(columns_), 0.0);
}

// Takes pixel coordinates, unlike the two public readers below, which take cell coordinates. With
// block_ 3 and 600 cell columns, pixel (7, 10) is in cell (2, 3), at index 1203.
std::size_t PreviewCells::cell(int row, int column) const
{
    return static_cast<std::size_t>(row / block_) * static_cast<std::size_t>(cell_columns_)
         + static_cast<std::size_t>(column / block_);
}

void PreviewCells::zone_row(int row, const double* labels)
{
    // Two swaps turn the buffers round without copying: the row before last moves to 0, the last
    // one to 1, and the oldest buffer lands at 2, where the new row overwrites it.
    std::swap(labels_[0], labels_[1]);
    std::swap(labels_[1], labels_[2]);
    std::copy(labels, labels + columns_, labels_[2].begin());
    // A cell takes the zone of its top-left pixel, without a vote among its pixels. A zone that
    // owns no such pixel is therefore absent from the outlines and labels.
    if (row % block_ == 0)
        for (int j = 0; j < columns_; j += block_)
            zones_[cell(row, j)] = labels[j];
    // Only now is the row below the waiting one known, and labels_ is centred on the waiting row.
    // A surface row that arrives after the next zone row would never be added.
    if (waiting_row_ == row - 1)
        add_row(row - 1);
}

// Copied because it has to last until the next zone_row. There is room for one row only, so a
// second surface row before that replaces the first.
void PreviewCells::surface_row(int row, const double* surfaces, const bool*)
{
    std::copy(surfaces, surfaces + columns_, waiting_surfaces_.begin());
    waiting_row_ = row;
}

void PreviewCells::add_row(int row)
{
    // Rows and columns on the image's edge have no surface.
    if (row <= 0 || row >= rows_ - 1)
        return;
    // Valid only straight after the rotation in zone_row, when index 1 holds this row.
    const double* above = labels_[0].data();
    const double* here = labels_[1].data();
    const double* below = labels_[2].data();
    for (int j = 1; j + 1 < columns_; ++j) {
        const auto at = static_cast<std::size_t>(j);
        const double zone = here[at];
        if (zone == 0.0)
            continue;
        // Pixels at a zone's border are left out, so the averages describe terrain wholly inside
        // one zone.
        const bool whole = above[at - 1] == zone && above[at] == zone && above[at + 1] == zone
                        && here[at - 1] == zone && here[at + 1] == zone && below[at - 1] == zone
                        && below[at] == zone && below[at + 1] == zone;
        const double surface = waiting_surfaces_[at];
        // Written as a negated comparison so that NaN is skipped along with zero and negative
        // surfaces.
        if (!whole || !(surface > 0.0))
            continue;
        // The excess of the surface over the flat pixel, in percent: 103 square metres over a
        // pixel of 100 gives 3.
        sums_[cell(row, j)] += (surface / pixel_area_ - 1.0) * 100.0;
        ++counts_[cell(row, j)];
    }
}

double PreviewCells::roughness_percent(int cell_row, int cell_column) const
{
    const std::size_t at =
        static_cast<std::size_t>(cell_row) * static_cast<std::size_t>(cell_columns_) + static_cast<std::size_t>(cell_column);
    // NaN marks a cell in which no pixel counted. roughness_range leaves such cells out and write
    // makes them transparent.
    return counts_[at] > 0 ? sums_[at] / static_cast<double>(counts_[at]) : std::numeric_limits<double>::quiet_NaN();
}

double PreviewCells::zone(int cell_row, int cell_column) const
{
    return zones_[static_cast<std::size_t>(cell_row) * static_cast<std::size_t>(cell_columns_)
                  + static_cast<std::size_t>(cell_column)];
}

// --- The drawing --------------------------------------------------------

namespace {

// Channels from 0 to 1, not yet multiplied by alpha; argb does that.
struct Colour {
    double red, green, blue;
};

// Viridis, a perceptually uniform ramp readable in grey and by most colour
// blind readers, at nine even stops.
constexpr std::array<Colour, 9> ramp{{{0.267, 0.005, 0.329},
                                      {0.283, 0.156, 0.470},
                                      {0.243, 0.290, 0.537},
                                      {0.192, 0.408, 0.557},
                                      {0.149, 0.510, 0.557},
                                      {0.122, 0.620, 0.537},
                                      {0.208, 0.718, 0.475},
                                      {0.427, 0.804, 0.349},
                                      {0.992, 0.906, 0.145}}};

Colour ramp_colour(double t)
{
    t = std::clamp(t, 0.0, 1.0) * static_cast<double>(ramp.size() - 1);
    // Capped at the last but one stop so that low + 1 exists. For t = 0.3 the scaled value is 2.4,
    // which blends stops 2 and 3 by 0.4; for t = 1 it is 8, low stays 7 and f is 1, exactly the
    // last colour. t must not be NaN, which the clamp would let through.
    const auto low = std::min(static_cast<std::size_t>(t), ramp.size() - 2);
    const double f = t - static_cast<double>(low);
    const Colour& a = ramp[low];
    const Colour& b = ramp[low + 1];
    return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f};
}

// A deleter for unique_ptr that calls the C library's own release function, named as a template
// argument, so that early returns and exceptions release the object too.
template <typename T, void (*free)(T*)>
struct Freed {
    void operator()(T* pointer) const { free(pointer); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freed<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Freed<cairo_t, cairo_destroy>>;

struct GdalDataset {
    GDALDatasetH handle = nullptr;
    explicit GdalDataset(GDALDatasetH opened) : handle(opened) {}
    ~GdalDataset()
    {
        if (handle != nullptr)
            GDALClose(handle);
    }
    // A copy would close the same handle twice.
    GdalDataset(const GdalDataset&) = delete;
    GdalDataset& operator=(const GdalDataset&) = delete;
};

// The pointers lead into the strings of words, so that vector has to stay alive and unchanged
// while the list is in use. The null at the end is how GDAL finds the end of the arguments.
std::vector<char*> argument_list(std::vector<std::string>& words)
{
    std::vector<char*> list;
    for (std::string& word : words)
        list.push_back(word.data());
    list.push_back(nullptr);
    return list;
}

// The hillshade of the DEM on the cells' grid, one byte a cell (0 where
// GDAL has none).
std::vector<unsigned char> hillshade(const PreviewSource& source, const PreviewCells& cells, const std::string& path)
{
    // Builds the exception and leaves the throwing to the caller. It quotes GDAL's last error, so
    // it has to be called before another GDAL call can replace that message.
    const auto fail = [&](const std::string& what) -> OutputError {
        return OutputError("--preview " + path + ": " + what + " (" + CPLGetLastErrorMsg() + ")");
    };
    // Drivers have to be registered before GDALOpen can recognise a format; calling this again
    // does no harm.
    GDALAllRegister();
    const GdalDataset dem(GDALOpen(source.dem_path.c_str(), GA_ReadOnly));
    if (dem.handle == nullptr)
        throw fail("GDAL cannot open the DEM " + source.dem_path + " for its hillshade");
    // The band's scale and offset applied, as the analysis reads it.
    std::vector<std::string> reduce{"-of", "MEM", "-b", std::to_string(source.band), "-ot", "Float64", "-unscale",
                                    "-outsize", std::to_string(cells.cell_columns()), std::to_string(cells.cell_rows()),
                                    "-r", cells.block() > 1 ? "average" : "nearest"};
    std::vector<char*> reduce_list = argument_list(reduce);
    const std::unique_ptr<GDALTranslateOptions, Freed<GDALTranslateOptions, GDALTranslateOptionsFree>> reduce_options(
        GDALTranslateOptionsNew(reduce_list.data(), nullptr));
    // Reduced before shading, so that GDAL shades a raster with one pixel per cell and the bytes
    // can be indexed like the cells. The target name is empty because the MEM driver writes no
    // file.
    const GdalDataset reduced(GDALTranslate("", dem.handle, reduce_options.get(), nullptr));
    if (reduced.handle == nullptr)
        throw fail("the DEM " + source.dem_path + " cannot be reduced for its hillshade");
    char z_factor[32];
    // Seventeen significant digits carry a double through the text argument unchanged, and the
    // longest such text fits in the buffer.
    std::snprintf(z_factor, sizeof z_factor, "%.17g", source.z_factor);
    // Without -compute_edges the outermost ring of cells would have no shade, as its
    // neighbourhoods are incomplete.
    std::vector<std::string> shade{"-of", "MEM", "-compute_edges", "-z", z_factor};
    std::vector<char*> shade_list = argument_list(shade);
    const std::unique_ptr<GDALDEMProcessingOptions, Freed<GDALDEMProcessingOptions, GDALDEMProcessingOptionsFree>>
        shade_options(GDALDEMProcessingOptionsNew(shade_list.data(), nullptr));
    const GdalDataset shaded(GDALDEMProcessing("", reduced.handle, "hillshade", nullptr, shade_options.get(), nullptr));
    if (shaded.handle == nullptr)
        throw fail("GDAL cannot compute the hillshade of " + source.dem_path);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(cells.cell_rows())
                                     * static_cast<std::size_t>(cells.cell_columns()));
    if (GDALRasterIO(GDALGetRasterBand(shaded.handle, 1), GF_Read, 0, 0, cells.cell_columns(), cells.cell_rows(),
                     bytes.data(), cells.cell_columns(), cells.cell_rows(), GDT_Byte, 0, 0)
        != CE_None)
        throw fail("the hillshade of " + source.dem_path + " cannot be read");
    return bytes;
}

// An image of the cells, one pixel a cell, ARGB premultiplied.
Surface cell_image(const PreviewCells& cells)
{
    return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cells.cell_columns(), cells.cell_rows()));
}

// Calls pixel(row, column) once for each pixel and stores the 32-bit word it returns, in the byte
// order of the machine, as cairo's image formats expect.
template <typename Pixel>
void fill_image(cairo_surface_t* image, int rows, int columns, Pixel pixel)
{
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards;
    // otherwise it may go on working from stale contents.
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int r = 0; r < rows; ++r) {
        // Rows are found by the stride in bytes, which cairo may make larger than four times the
        // width.
        auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
        for (int c = 0; c < columns; ++c)
            line[c] = pixel(r, c);
    }
    cairo_surface_mark_dirty(image);
}

// Cairo wants the colours already multiplied by alpha. Alpha 0.78 gives 199, and a red of 0.5 with
// it gives 0.39 * 255, rounded to 99.
std::uint32_t argb(double alpha, Colour colour)
{
    const auto byte = [](double value) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    };
    return byte(alpha) << 24 | byte(colour.red * alpha) << 16 | byte(colour.green * alpha) << 8
         | byte(colour.blue * alpha);
}

// The roughness range of the legend: the 2nd to the 98th percentile of the
// cells, so that a few extreme pixels do not wash out the rest.
std::pair<double, double> roughness_range(const PreviewCells& cells)
{
    std::vector<double> values;
    for (int r = 0; r < cells.cell_rows(); ++r)
        for (int c = 0; c < cells.cell_columns(); ++c)
            if (const double value = cells.roughness_percent(r, c); std::isfinite(value))
                values.push_back(value);
    if (values.empty())
        return {0.0, 1.0};
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        // Takes an existing value at the index rounded down, without interpolation: of 200 values,
        // numbers 3 and 195 counted from 0.
        return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
    };
    const double low = at(0.02);
    const double high = at(0.98);
    // The upper end lies above the lower even if all cells are alike, because write divides by the
    // difference. The range 0 to 1 for an empty map serves the same purpose and gives the legend
    // something to show.
    return {low, high > low ? high : low + 1.0};
}

std::string figures_text(const AreaFigures& figures)
{
    char text[256];
    // The index is printed only when it is defined. The areas come in square metres and are
    // divided by 1e6 for square kilometres.
    if (figures.index_defined)
        std::snprintf(text, sizeof text, "Dorvel %.6f km2, three-dimensional %.6f km2, roughness index %.6f %%",
                      figures.dorvel / 1e6, figures.surface_3d / 1e6, figures.index);
    else
        std::snprintf(text, sizeof text, "Dorvel %.6f km2, three-dimensional %.6f km2, roughness index undefined",
                      figures.dorvel / 1e6, figures.surface_3d / 1e6);
    return text;
}

// The second line of the title: the area's figures, or the largest zones'.
std::string title_figures(const RunResults& results)
{
    if (results.results.size() == 1 && !results.zones)
        return figures_text(results.results.front().figures);
    // Pointers, so that sorting leaves the order of the results alone; draw_zone_labels pairs them
    // with the analysis by index.
    std::vector<const ZoneFigures*> largest;
    for (const ZoneFigures& zone : results.results)
        largest.push_back(&zone);
    // Stable, so zones of equal area keep the order of the results and the title is the same from
    // run to run.
    std::stable_sort(largest.begin(), largest.end(), [](const ZoneFigures* a, const ZoneFigures* b) {
        return a->figures.dorvel > b->figures.dorvel;
    });
    std::string text;
    if (largest.size() == 1) {
        text.append("zone ").append(largest.front()->zone.text()).append(": ");
        return text.append(figures_text(largest.front()->figures));
    }
    text.append(std::to_string(largest.size())).append(" zones; the largest:");
    // At most three zones, to keep the title on one line. Only the first is introduced without a
    // semicolon: "5 zones; the largest: zone 2, Dorvel ...; zone 4, Dorvel ...".
    for (std::size_t k = 0; k < std::min<std::size_t>(3, largest.size()); ++k) {
        const AreaFigures& zone = largest[k]->figures;
        char figures[128];
        if (zone.index_defined)
            std::snprintf(figures, sizeof figures, ", Dorvel %.6f km2, index %.6f %%", zone.dorvel / 1e6, zone.index);
        else
            std::snprintf(figures, sizeof figures, ", Dorvel %.6f km2, index undefined", zone.dorvel / 1e6);
        text.append(k > 0 ? "; zone " : " zone ").append(largest[k]->zone.text()).append(figures);
    }
    return text;
}

// The point is the left end of the baseline, not a corner of the text, and the colour is whatever
// source is current, so callers set it beforehand.
void show_text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

// A label with a white halo, centred on (x, y).
void show_label(cairo_t* cr, double x, double y, const std::string& text)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The bearings are the distance from the starting point to the inked box. Subtracting them
    // puts the middle of the visible glyphs on (x, y), not the middle of the baseline.
    cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing, y - extents.height / 2 - extents.y_bearing);
    cairo_text_path(cr, text.c_str());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3.0);
    // Keeps the path for the fill. The black glyphs then cover the inner half of the 3-pixel
    // stroke and 1.5 pixels of white remain around them.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
}

// All sizes are in picture pixels: the title strip above, the map below it at the left margin,
// then the legend strip.
struct Layout {
    int magnify = 1; // picture pixels per cell side
    double margin = 16;
    double title = 58;
    double legend = 72;
    double map_width = 0;
    double map_height = 0;
    int width = 0;
    int height = 0;
};

Layout layout_of(const PreviewCells& cells)
{
    Layout layout;
    // A whole factor, so that all cells are drawn equally large and stay sharp. If the longest
    // side were 1000, a map of 300 cells would be magnified 3 times to 900 pixels.
    layout.magnify = std::max(1, preview_longest_side / std::max(cells.cell_rows(), cells.cell_columns()));
    layout.map_width = cells.cell_columns() * layout.magnify;
    layout.map_height = cells.cell_rows() * layout.magnify;
    // Narrow maps still get a picture wide enough for text beside and below them.
    layout.width = static_cast<int>(std::max(layout.map_width, 480.0) + 2 * layout.margin);
    layout.height = static_cast<int>(layout.title + layout.map_height + layout.legend);
    return layout;
}

// The zones' outlines: the cell edges between two zones, or a zone and the outside.
void draw_outlines(cairo_t* cr, const PreviewCells& cells, double magnify)
{
    const int rows = cells.cell_rows();
    const int columns = cells.cell_columns();
    // Outside the cells counts as zone 0, so zones that reach the edge of the map get a closed
    // outline as well.
    const auto zone = [&](int r, int c) {
        return r < 0 || c < 0 || r >= rows || c >= columns ? 0.0 : cells.zone(r, c);
    };
    // One step past the last row and column, because each cell looks only at its left and top
    // edges; the extra step supplies the bottom and right edges of the map.
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            if (zone(r, c) != zone(r, c - 1)) {
                cairo_move_to(cr, c * magnify, r * magnify);
                cairo_line_to(cr, c * magnify, (r + 1) * magnify);
            }
            if (zone(r, c) != zone(r - 1, c)) {
                cairo_move_to(cr, c * magnify, r * magnify);
                cairo_line_to(cr, (c + 1) * magnify, r * magnify);
            }
        }
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

// Each zone's name at the centre of its cells, for the twelve largest.
void draw_zone_labels(cairo_t* cr, const PreviewCells& cells, double magnify, const RunResults& results,
                      const zones::Analysis& analysis)
{
    // Sums of positions until the labels are drawn, where they are divided by the number of cells.
    struct Centre {
        double rows = 0, columns = 0;
        long long cells = 0;
    };
    std::map<double, Centre> centres;
    for (int r = 0; r < cells.cell_rows(); ++r)
        for (int c = 0; c < cells.cell_columns(); ++c)
            if (const double zone = cells.zone(r, c); zone != 0.0) {
                Centre& centre = centres[zone];
                // Half a cell is added to reach the cell's middle. Cells (2, 3) and (2, 4) average
                // to row 2.5 and column 4, which at magnify 3 is the point x = 12, y = 7.5.
                centre.rows += r + 0.5;
                centre.columns += c + 0.5;
                ++centre.cells;
            }
    std::vector<std::pair<long long, std::size_t>> by_size; // cells, index of the zone in the results
    // Entry k of the analysis and entry k of the results are taken as the same zone: the first
    // supplies the value to look up, the second the name to show. Zones that no cell carries get
    // no label.
    for (std::size_t k = 0; k < analysis.zones.size() && k < results.results.size(); ++k)
        if (const auto found = centres.find(analysis.zones[k].value); found != centres.end())
            by_size.emplace_back(found->second.cells, k);
    std::stable_sort(by_size.begin(), by_size.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t n = 0; n < std::min<std::size_t>(12, by_size.size()); ++n) {
        const std::size_t k = by_size[n].second;
        const Centre& centre = centres[analysis.zones[k].value];
        const double count = static_cast<double>(centre.cells);
        // This is the centre of gravity, so the label of a bent or scattered zone may stand
        // outside it.
        show_label(cr, centre.columns / count * magnify, centre.rows / count * magnify, results.results[k].zone.text());
    }
}

void draw_legend(cairo_t* cr, const Layout& layout, std::pair<double, double> range)
{
    const double top = layout.title + layout.map_height + 10;
    const double left = layout.margin;
    const double width = std::min(layout.map_width, 420.0);
    const double height = 14;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(left, 0, left + width, 0);
    // The stops are evenly spaced and cairo blends linearly between them, as ramp_colour does, so
    // a place on the bar has the hue of the same value on the map.
    for (std::size_t k = 0; k < ramp.size(); ++k)
        cairo_pattern_add_color_stop_rgb(gradient, static_cast<double>(k) / static_cast<double>(ramp.size() - 1),
                                         ramp[k].red, ramp[k].green, ramp[k].blue);
    cairo_rectangle(cr, left, top, width, height);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    // A line one pixel wide is sharp only when it runs through pixel centres, hence the half-pixel
    // shift and the size reduced by one.
    cairo_rectangle(cr, left + 0.5, top + 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    for (int tick = 0; tick <= 4; ++tick) {
        const double x = left + width * tick / 4.0;
        char value[32];
        // Five evenly spaced values: a range of 2 to 10 is marked 2.00, 4.00, 6.00, 8.00 and
        // 10.00. Cells beyond the range share the colour of the nearer end.
        std::snprintf(value, sizeof value, "%.2f", range.first + (range.second - range.first) * tick / 4.0);
        cairo_move_to(cr, x, top + height);
        cairo_line_to(cr, x, top + height + 4);
        cairo_stroke(cr);
        cairo_text_extents_t extents;
        cairo_set_font_size(cr, 11.0);
        cairo_text_extents(cr, value, &extents);
        // Centred under its tick, but pushed inwards where it would run over the edge of the
        // picture.
        show_text(cr, std::clamp(x - extents.width / 2, 0.0, layout.width - extents.width), top + height + 16, value,
                  11.0, false);
    }
    show_text(cr, left, top + height + 36,
              "Roughness of the pixels inside their zone: three-dimensional surface / map area - 1, in %", 12.0, false);
}

// Cairo hands over the PNG in pieces, in order; closure is the string that collects them.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

PreviewOutput::PreviewOutput(std::string path, PreviewSource source, const raster::RasterInfo& dem, double pixel_size)
    : file_(std::move(path)), source_(std::move(source)),
      cells_(dem.rows, dem.columns, pixel_size, preview_longest_side)
{
}

// To be called when all rows have been fed, since the averages and the range are taken from the
// cells as they stand. A failure in the hillshade or the drawing throws before file_.write is
// reached.
void PreviewOutput::write(const RunResults& results, const zones::Analysis& analysis)
{
    const std::vector<unsigned char> shade = hillshade(source_, cells_, file_.path());
    const Layout layout = layout_of(cells_);
    const std::pair<double, double> range = roughness_range(cells_);

    const Surface hill = cell_image(cells_);
    fill_image(hill.get(), cells_.cell_rows(), cells_.cell_columns(), [&](int r, int c) {
        const double grey = shade[static_cast<std::size_t>(r) * static_cast<std::size_t>(cells_.cell_columns())
                                  + static_cast<std::size_t>(c)]
                          / 255.0;
        return argb(1.0, {grey, grey, grey});
    });
    const Surface roughness = cell_image(cells_);
    fill_image(roughness.get(), cells_.cell_rows(), cells_.cell_columns(), [&](int r, int c) {
        const double value = cells_.roughness_percent(r, c);
        // A zero word is fully transparent, so the hillshade shows alone where there is no
        // roughness. It is spelled as a uint32_t because both returns of the lambda must have the
        // same type.
        if (!std::isfinite(value))
            return std::uint32_t{0};
        // The remaining 22 percent let the relief shine through the colour. The finite check above
        // keeps NaN away from ramp_colour.
        return argb(0.78, ramp_colour((value - range.first) / (range.second - range.first)));
    });

    const Surface picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
    const Context cr(cairo_create(picture.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    show_text(cr.get(), layout.margin, 24, "orvantis_gauge: " + std::filesystem::path(results.dem_path).filename().string(),
              16.0, true);
    show_text(cr.get(), layout.margin, 46, title_figures(results), 12.5, false);

    cairo_save(cr.get());
    // From here to the matching restore, (0, 0) is the map's top-left corner, which is what the
    // outlines and labels count from.
    cairo_translate(cr.get(), layout.margin, layout.title);
    cairo_save(cr.get());
    cairo_scale(cr.get(), layout.magnify, layout.magnify);
    cairo_set_source_surface(cr.get(), hill.get(), 0, 0);
    // The filter belongs to the pattern that set_source_surface has just created, so it has to be
    // set again after each change of source. Bilinear smooths the relief, while nearest keeps the
    // edges of the roughness cells sharp.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr.get());
    cairo_set_source_surface(cr.get(), roughness.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
    cairo_paint(cr.get());
    // The scale ends here so that line widths and font sizes of the outlines and labels are in
    // picture pixels; inside it they would grow with magnify.
    cairo_restore(cr.get());
    draw_outlines(cr.get(), cells_, layout.magnify);
    draw_zone_labels(cr.get(), cells_, layout.magnify, results, analysis);
    // The legend is laid out in coordinates of the whole picture, so the shift has to be undone
    // first.
    cairo_restore(cr.get());
    draw_legend(cr.get(), layout, range);

    std::string png;
    // A cairo context keeps its first error and ignores later calls, so one look at its status at
    // the end covers all the drawing above.
    if (cairo_surface_write_to_png_stream(picture.get(), append_bytes, &png) != CAIRO_STATUS_SUCCESS
        || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        throw OutputError("--preview " + file_.path() + ": the picture cannot be drawn");
    // The PNG is complete in memory by now, so an encoding failure never passes half a picture on.
    file_.write(png);
}

} // namespace cli
