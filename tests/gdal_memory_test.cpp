// The memory of an 8000 x 8000 run on GeoTIFFs through the real program, as
// the README bounds it: a Float32 DEFLATE-tiled DEM and a Byte DEFLATE-tiled
// mask, at 15 threads and at 64, each within 256 MiB of peak resident memory.
#include "command_line_run.h"
#include "gdal_tools.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using test_support::gdal_tool;
using test_support::ScratchFolder;

// Runs the program in `folder` with `threads`; its peak resident memory in KiB, -1 when it failed.
long peak_kib(const ScratchFolder& folder, const std::string& threads)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.root().c_str()) != 0 || !std::freopen("/dev/null", "w", stdout))
            _exit(99);
        execl(ORVANTIS_GAUGE_PATH, ORVANTIS_GAUGE_PATH, "--quiet", "--threads", threads.c_str(), "--format", "csv",
              "dem.tif", "zone.tif", nullptr);
        _exit(98);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

TEST(GdalMemory, TiledGeoTiffsOf8000By8000StayWithin256MiBAtAnyThreadCount)
{
    if (test_support::address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory is no part of the bound";
    const ScratchFolder folder;
    const std::string grid = " -outsize 8000 8000 -a_srs EPSG:32616 -a_ullr 700000 4100000 740000 4060000 "
                             "-co TILED=YES -co COMPRESS=DEFLATE ";
    gdal_tool(folder, "gdal_create -q -of GTiff -ot Float32 -burn 100" + grid + "dem.tif");
    gdal_tool(folder, "gdal_create -q -of GTiff -ot Byte -burn 1" + grid + "zone.tif");
    for (const std::string threads : {"15", "64"}) {
        const long kib = peak_kib(folder, threads);
        EXPECT_GT(kib, 0) << threads << " threads: the run failed";
        EXPECT_LE(kib, 256L * 1024) << threads << " threads: " << kib / 1024 << " MiB";
    }
}

} // namespace
