// The texts of the results (see results_text.h).
#include "results_text.h"

#include <cstdio>

namespace {

// printf into a string.
template <typename... Values>
std::string formatted(const char* format_text, Values... values)
{
    // With no buffer and size 0, snprintf writes nothing and returns the length the text would
    // have, so no fixed buffer limits a figure: the same values are then printed again into a
    // string of exactly that size.
    const int length = std::snprintf(nullptr, 0, format_text, values...);
    // A negative return, snprintf's sign of failure, gives an empty string instead of a huge size.
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    // The extra byte is for the terminating null, which falls on the string's own; with size()
    // alone the last character would be cut off.
    std::snprintf(text.data(), text.size() + 1, format_text, values...);
    return text;
}

// A surface in square metres, square kilometres and hectares.
std::string surface_line(const char* format_text, double surface)
{
    // The format must hold three %lf, in the order m2, km2, ha: 2500000 m2 gives 2.5 km2 and 250
    // ha. %lf prints six decimals, so 0.4 m2 shows as 0.000000 km2.
    return formatted(format_text, surface, surface * 0.000001, surface * 0.0001);
}

} // namespace

std::string results_block(const AreaFigures& f)
{
    std::string block = "\n\n\tBidimensional Surface : ";
    block += surface_line("\n\n\tClassic calculation (pix*surf_pix) = %lf m2 = %lf km2 = %lf ha\n", f.classic);
    block += surface_line("\tSurface (Pratt formula)  = %lf m2 = %lf km2 = %lf ha\n", f.pratt);
    block += surface_line("\tSurface (Dorvel formula) = %lf m2 = %lf km2 = %lf ha\n", f.dorvel);
    // The Dorvel surface is printed a second time, as the bidimensional figure to set against the
    // three-dimensional one.
    block += formatted("\n\n\t\tBidimensional surface : %lf ", f.dorvel);
    block += formatted("\n\t\tTridimensional surface : %lf ", f.surface_3d);
    // The index is read only when index_defined is set; otherwise words take the place of a
    // number.
    block += f.index_defined ? formatted("\n\n\t\tIndex = %lf ", f.index)
                             : std::string("\n\n\t\tIndex = undefined (the Dorvel surface is 0) ");
    return block;
}

std::string report_header(const std::string& dem_path)
{
    std::string header = "\n\t\tPROGRAM ORVANTIS_GAUGE \n";
    header += "\n\tTreatment applied to " + dem_path + " ";
    // The sentence stops here on purpose: report_results goes on with "the image" and the mask's
    // path, so its text must follow directly.
    header += "\n\tinside the surface defined by ";
    return header;
}

std::string report_results(const std::string& mask_path, int lines, int columns, const AreaFigures& f)
{
    std::string block = "\n\tthe image " + mask_path + " ";
    block += "\n\n\t\tImage Size : ";
    block += formatted("\n\t\t\tLines : %d - Columns : %d", lines, columns);
    block += "\n\n\tBidimensional surface : ";
    block += surface_line("\n\t\tClassic calculation (pix*surf_pix) = %lf m2 = %lf km2 = %lf ha\n", f.classic);
    block += surface_line("\t\tSurface (Pratt formula)  = %lf m2 = %lf km2 = %lf ha\n", f.pratt);
    block += surface_line("\t\tSurface (Dorvel formula) = %lf m2 = %lf km2 = %lf ha\n", f.dorvel);
    block += formatted("\n\n\tTridimensional surface : %lf ", f.surface_3d);
    block += f.index_defined ? formatted("\n\tRoughness Index = %lf ", f.index)
                             : std::string("\n\tRoughness Index = undefined (the Dorvel surface is 0) ");
    return block;
}

namespace {

// Takes indices from 0: (0, 0) gives "row 1, column 1".
std::string position(long long row, long long column)
{
    return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}

} // namespace

std::string different_size_stop(const std::string& mask_path, long long mask_lines, long long mask_columns,
                                const std::string& dem_path, long long dem_lines, long long dem_columns)
{
    return "the mask " + mask_path + " has " + std::to_string(mask_lines) + " lines and " + std::to_string(mask_columns)
         + " columns, the DEM " + dem_path + " has " + std::to_string(dem_lines) + " lines and "
         + std::to_string(dem_columns) + " columns: they must have the same size";
}

std::string pixel_count(long long count)
{
    return std::to_string(count) + (count == 1 ? " pixel" : " pixels");
}

std::string missing_elevations_stop(const std::string& dem_path, long long count, const std::string& nodata_text,
                                    long long row, long long column, const std::string& where_on_map)
{
    // For a count of 3 at row 4, column 9, this reads "3 pixels ... the first at row 5, column
    // 10"; a count of 1 drops "the first". where_on_map is joined on without a space, so it must
    // bring its own separator.
    return "the DEM " + dem_path + " has no elevation at " + pixel_count(count)
         + " that the surface needs (no-data value " + nodata_text + (count == 1 ? "), at " : "), the first at ")
         + position(row, column)
         + where_on_map + ": fill the DEM's gaps or leave those pixels and their neighbours out of the mask";
}

std::string no_area_stop(const std::string& mask_path)
{
    return "the mask " + mask_path + " has no pixel of value 1, which marks the area";
}

// The position must be a real pixel: the -1 that first_surface_below_map_area returns for none
// would read as "column 0".
std::string surface_below_map_area_stop(const std::string& dem_path, long long row, long long column)
{
    return "the surfaces cannot be computed: the elevations of " + dem_path + " around " + position(row, column)
         + " give a three-dimensional surface below its planimetric area, beyond the precision of numbers";
}

std::string figures_beyond_range_stop(const std::string& dem_path, const std::string& pixel_size_text)
{
    // The unit is added here, so pixel_size_text is the number alone.
    return "the surfaces cannot be computed: the elevations of " + dem_path + " with a pixel size of "
         + pixel_size_text + " m give results beyond the range of numbers";
}
