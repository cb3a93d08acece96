// The texts of the results, the same bytes in every front end: the results
// block of the console and the report's lines; and the stops of a run whose
// inputs give no figure that means anything, as the clauses both front ends
// frame (the dialogue starts them with a capital, the command line after its
// name). Rows and columns are counted from 0 and named from 1.
#ifndef ORVANTIS_RESULTS_TEXT_H
#define ORVANTIS_RESULTS_TEXT_H

#include "estimators.h"

#include <string>

// The console's results block: the three planimetric surfaces, the
// bidimensional (Dorvel) and three-dimensional surfaces and the index.
std::string results_block(const AreaFigures& figures);

// The report's first three lines, naming the DEM.
std::string report_header(const std::string& dem_path);

// The rest of the report: the mask, the grid's size and the figures.
std::string report_results(const std::string& mask_path, int lines, int columns, const AreaFigures& figures);

// "1 pixel", "2 pixels": a count of pixels as the messages write it.
std::string pixel_count(long long count);

// The mask's grid is not the DEM's.
std::string different_size_stop(const std::string& mask_path, long long mask_lines, long long mask_columns,
                                const std::string& dem_path, long long dem_lines, long long dem_columns);

// Selected triangles need `count` cells without an elevation, the first at
// (row, column); `where_on_map`, when given, follows the column (the command
// line's map coordinates of the cell).
std::string missing_elevations_stop(const std::string& dem_path, long long count, const std::string& nodata_text,
                                    long long row, long long column, const std::string& where_on_map = "");

// The mask marks no area: no pixel of value 1 (the start of the clause: each
// front end says what it knows of the mask's values after it).
std::string no_area_stop(const std::string& mask_path);

// A pixel's surface below the map area of its triangles, the first at (row, column).
std::string surface_below_map_area_stop(const std::string& dem_path, long long row, long long column);

// Figures beyond the range of doubles, with the pixel size as the front end writes it.
std::string figures_beyond_range_stop(const std::string& dem_path, const std::string& pixel_size_text);

#endif
