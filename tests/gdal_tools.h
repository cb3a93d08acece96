// Test data made with GDAL's own tools from the sample terrain, at run time.
#ifndef ORVANTIS_TESTS_GDAL_TOOLS_H
#define ORVANTIS_TESTS_GDAL_TOOLS_H

#include "program_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

// The sample terrain: 400 rows of 382 columns of 75 m, UTM zone 16 North.
inline const std::string sample_dem = std::string(ORVANTIS_FIXTURES) + "/../../samples/images/site1/dem.asc";
inline const std::string sample_zone = std::string(ORVANTIS_FIXTURES) + "/../../samples/images/site1/zone.asc";

// Runs a GDAL tool in `folder`; the test fails when it does.
inline void gdal_tool(const ScratchFolder& folder, const std::string& command)
{
    const std::string line = "cd '" + folder.root().string() + "' && " + command + " > .tool_output 2>&1";
    const int status = std::system(line.c_str());
    ASSERT_EQ(status, 0) << command << "\n" << folder.read(".tool_output");
}

// The values of an ASCII grid, top row first.
inline std::vector<double> ascii_grid_values(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    for (int k = 0; k < 12; ++k)
        in >> word;
    std::vector<double> values;
    while (in >> word)
        values.push_back(std::strtod(word.c_str(), nullptr));
    return values;
}

} // namespace test_support

#endif
