// The command line with the GIS formats, read and written through GDAL: the
// program orvantis_gauge hands its runs on such files to this one.
#include "command_line.h"

int main(int argc, char** argv)
{
    return cli::run_command_line(argc, argv);
}
