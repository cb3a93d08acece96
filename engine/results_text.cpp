// The texts of the results (see results_text.h).
#include "results_text.h"

#include <cstdio>

namespace {

// printf into a string.
template <typename... Values>
std::string formatted(const char* format_text, Values... values)
{
    const int length = std::snprintf(nullptr, 0, format_text, values...);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format_text, values...);
    return text;
}

// A surface in square metres, square kilometres and hectares.
std::string surface_line(const char* format_text, double surface)
{
    return formatted(format_text, surface, surface * 0.000001, surface * 0.0001);
}

} // namespace

std::string results_block(const AreaFigures& f)
{
    std::string block = "\n\n\tBidimensional Surface : ";
    block += surface_line("\n\n\tClassic calculation (pix*surf_pix) = %lf m2 = %lf km2 = %lf ha\n", f.classic);
    block += surface_line("\tSurface (Pratt formula)  = %lf m2 = %lf km2 = %lf ha\n", f.pratt);
    block += surface_line("\tSurface (Dorvel formula) = %lf m2 = %lf km2 = %lf ha\n", f.dorvel);
    block += formatted("\n\n\t\tBidimensional surface : %lf ", f.dorvel);
    block += formatted("\n\t\tTridimensional surface : %lf ", f.surface_3d);
    block += f.index_defined ? formatted("\n\n\t\tIndex = %lf ", f.index)
                             : std::string("\n\n\t\tIndex = undefined (the Dorvel surface is 0) ");
    return block;
}

std::string report_header(const std::string& dem_path)
{
    std::string header = "\n\t\tPROGRAM ORVANTIS_GAUGE \n";
    header += "\n\tTreatment applied to " + dem_path + " ";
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
