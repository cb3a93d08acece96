// The texts of the results, the same bytes in every front end: the results
// block of the console and the report's lines.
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

#endif
