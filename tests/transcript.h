// The program's console texts, for composing expected transcripts.
#ifndef ORVANTIS_TESTS_TRANSCRIPT_H
#define ORVANTIS_TESTS_TRANSCRIPT_H

#include <cstdio>
#include <string>

namespace transcript {

// Builds the console and report texts the tests expect, character for character, from literal
// pieces and the figures passed in. Most pieces open with their own line breaks, so a test joins
// them with plain + in the order the program prints them. Integers go through std::to_string and
// surfaces through fixed(), which in_units() applies three times and results() and report() use
// for their figures. No state is shared, and each blank, tab and newline counts in a comparison.
inline std::string banner()
{
    const std::string stars(62, '*');
    const std::string empty = "\n\t*" + std::string(60, ' ') + "*";
    std::string text = "\n\n\t" + stars + empty;
    // Padding and text must fill the 60 columns between the two stars: 21 + 14 + 25 here, then 41
    // + 12 + 7 and 44 + 10 + 6 below. A text of another length needs other padding, or the right
    // edge of the frame shifts.
    text += "\n\t*" + std::string(21, ' ') + "ORVANTIS_GAUGE" + std::string(25, ' ') + "*";
    text += empty + empty + empty + empty;
    text += "\n\t*" + std::string(41, ' ') + "K.-M. DORVEL" + std::string(7, ' ') + "*";
    text += "\n\t*" + std::string(44, ' ') + "(May 2019)" + std::string(6, ' ') + "*";
    text += empty + empty + "\n\t" + stars;
    text += "\n\n\tThis program calculates the value of the two-dimensional and ";
    text += "\n\tthree-dimensional surface of a Digital Elevation Model within ";
    text += "\n\ta mask-defined area.";
    return text;
}

// The trailing blank is part of the expected text, as in the other questions; the doubled
// backslash stands for a single one.
inline const std::string folder_question = "\n\n\tName of File Folder located in the Directory C:\\images ? ";
inline const std::string dem_question = "\n\n\tName of DEM File (without any extension) ? ";
inline const std::string format_menu = "\n\n\tFormat Type :\n\t\t0 ====> ascii\n\t\t1 ====> raster\n\t\t";
inline const std::string raster_menu = "\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t";
inline const std::string mask_question = "\n\n\tName of the mask (without any extension) ? ";
inline const std::string mask_menu = "\n\n\tImage format :\n\t\t0 ====> raw\n\t\t1 ====> bmp\n\t\t2 ====> ascii\n\t\t";
inline const std::string lines_question = "\n\tNumber of lines   ? ";
inline const std::string columns_question = "\n\tNumber of columns ? ";
inline const std::string pixel_question = "\n\tPixel size ? ";
inline const std::string unit_menu = "\n\n\tAre these values\n\t\t0 ====> in meters\n\t\t1 ====> in decimeters"
                                     "\n\t\t2 ====> in centimeters\n\t\t3 ====> in millimeters\n\t\t";
inline const std::string metres_question = "\n\n\tPixel size (in meters) ? ";
inline const std::string not_whole = "\n\tPlease type a whole number.";
inline const std::string end_of_input = "\n\n\tEnd of input: the dialogue stopped before it was complete.\n";
inline const std::string hit_any_key = "\n\n\tHit any key to exit the program";

inline std::string dem_size(int lines, int columns)
{
    return "\n\n\tTHE FILE HAS :  \n            " + std::to_string(lines) + " LINES\n        AND "
         + std::to_string(columns) + " COLUMNS\n";
}

inline std::string counts(int total, int perimeter)
{
    // The third figure is derived, not passed: a block of 3 x 3 pixels with 8 on its perimeter,
    // counts(9, 8), prints pix_surf 1.
    return "\n\n\tpix_tot " + std::to_string(total) + " \n\tnb_pix_perim = " + std::to_string(perimeter)
         + " \n\tpix_surf " + std::to_string(total - perimeter) + " ";
}

inline std::string fixed(double value)
{
    char buffer[64];
    // Six decimals, so 2.5 gives "2.500000". The buffer holds 63 characters and the closing zero;
    // snprintf cuts a longer number instead of writing past the end.
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

inline std::string in_units(double surface)
{
    // For 10000 this gives "10000.000000 m2 = 0.010000 km2 = 1.000000 ha". The newline at the end
    // lets the callers put the next label straight after it.
    return fixed(surface) + " m2 = " + fixed(surface * 0.000001) + " km2 = " + fixed(surface * 0.0001) + " ha\n";
}

// The results block of the console, from the classic, Pratt, Dorvel and 3-D surfaces.
inline std::string results(double classic, double pratt, double dorvel, double surface3d, const std::string& index)
{
    // The Dorvel surface appears twice, in its own line and as the final two-dimensional figure.
    // The index comes as text, so the caller decides how it is written.
    return "\n\n\tBidimensional Surface : \n\n\tClassic calculation (pix*surf_pix) = " + in_units(classic)
         + "\tSurface (Pratt formula)  = " + in_units(pratt) + "\tSurface (Dorvel formula) = " + in_units(dorvel)
         + "\n\n\t\tBidimensional surface : " + fixed(dorvel) + " \n\t\tTridimensional surface : " + fixed(surface3d)
         + " \n\n\t\tIndex = " + index + " " + hit_any_key;
}

// The whole report file.
inline std::string report(const std::string& dem_path, const std::string& mask_path, int lines, int columns,
                          double classic, double pratt, double dorvel, double surface3d, const std::string& index)
{
    return "\n\t\tPROGRAM ORVANTIS_GAUGE \n\n\tTreatment applied to " + dem_path
         + " \n\tinside the surface defined by \n\tthe image " + mask_path + " \n\n\t\tImage Size : \n\t\t\tLines : "
         + std::to_string(lines) + " - Columns : " + std::to_string(columns)
         + "\n\n\tBidimensional surface : \n\t\tClassic calculation (pix*surf_pix) = " + in_units(classic)
         + "\t\tSurface (Pratt formula)  = " + in_units(pratt) + "\t\tSurface (Dorvel formula) = " + in_units(dorvel)
         + "\n\n\tTridimensional surface : " + fixed(surface3d) + " \n\tRoughness Index = " + index + " ";
}

// An ASCII grid: header with the given cell size, then the rows as given.
inline std::string ascii_grid(int columns, int lines, const std::string& cell_size, const std::string& values)
{
    // Cell size and values are inserted unchecked, so a test can also pass odd spellings or a
    // number of rows that contradicts the header. Columns come before lines here, the reverse of
    // dem_size() and report().
    return "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
         + "\nxllcorner 0\nyllcorner 0\ncellsize " + cell_size + "\nNODATA_value -9999\n" + values;
}

// A grid of `lines` by `columns` with every value `value`.
inline std::string uniform_values(int columns, int lines, const std::string& value)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // The blank goes before every value but the first, so rows have no trailing blank:
        // uniform_values(3, 2, "5") gives "5 5 5\n5 5 5\n".
        for (int j = 0; j < columns; ++j)
            text += (j ? " " : "") + value;
        text += "\n";
    }
    return text;
}

} // namespace transcript

#endif
