// orvantis_gauge: planimetric and three-dimensional surface of a masked area of a DEM.
//
// The run state shared by the phases, the phases themselves, and the
// neighbourhood tables of the analysis. The phases take no arguments and
// return nothing: everything travels through the run state below.
#ifndef ORVANTIS_GAUGE_H
#define ORVANTIS_GAUGE_H

#include "platform.h"

#include <array>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Run state: zero at start, written by the phases in the order of the run.
// ---------------------------------------------------------------------------
extern int nb_lig;        // lines of every grid; the last reader's size (the mask's)
extern int nb_col;        // columns of every grid
extern int pix_size;      // whole-number pixel size of a descriptor file or a question
extern double dpix_size;  // side of one pixel in metres, used by every computation
extern int format;        // DEM format: 0 ASCII grid, 1 raw raster
extern int itype;         // raw DEM samples: 0 16-bit unsigned, 1 32-bit signed
extern int type_mask;     // mask format: 0 raw, 1 BMP, 2 ASCII grid
extern bool descr_OK;     // the raw DEM's descriptor file existed and was read

extern double X_min;      // ASCII grid header values that no computation reads
extern double Y_min;
extern double nodata;

extern double surf_pix;   // area of one pixel, m2
extern double surf_2D;    // classic planimetric surface, m2
extern double surf_3D;    // three-dimensional surface of the mask, m2
extern double tr_size;    // half the pixel side, m
extern double diag;       // half the pixel diagonal, m

extern unsigned char** tab;    // the mask as read: 1 inside the area
extern unsigned char** tab2;   // working mask: 255 outside, 1 interior, 2 perimeter
extern unsigned short** jtab;  // a 16-bit raw DEM as read (released once converted)
extern int** itab;             // the raw DEM's samples as integers
extern double** dtab;          // elevations in metres
extern double** dtab2;         // Dorvel weight of each perimeter pixel
extern double** stab;          // three-dimensional surface of each pixel, m2

extern std::string nomim1;     // the DEM's path
extern std::string nomim2;     // the folder path, then the mask's path
extern std::string nomim3;     // the report's path

extern platform::File f1;      // the DEM
extern platform::File f1d;     // the raw DEM's descriptor file
extern platform::File f2;      // the mask
extern platform::File f2d;     // the raw mask's descriptor file
extern platform::File f3;      // the report, written under its temporary name

// ---------------------------------------------------------------------------
// Phases
// ---------------------------------------------------------------------------
void opening();            // banner, dialogue, DEM and mask reading, report header
void treatment();          // classification, surfaces, results, final key wait
void dem_lecture();        // raw DEM -> itab, dtab; unit and pixel-size questions
void ascii_lecture();      // ASCII grid DEM -> dtab
void mask_ascii_lecture(); // ASCII grid mask -> tab
void raw_mask_lecture();   // raw mask -> tab
void surface_3D();         // eight-triangle surface of every mask pixel -> stab

// The report's temporary name: the report takes its final name only when complete.
std::string temporary_report_path(const std::string& report_path);

// ---------------------------------------------------------------------------
// Neighbourhood
//
//      NW(1)  N(2)  NE(4)        bit weights of the configuration code;
//      W(128)  .    E(8)         the order NW, N, NE, E, SE, S, SW, W runs
//      SW(64) S(32) SE(16)       once around the pixel (clockwise)
//
// Triangle t (0 to 7) joins the centre with the outer points of neighbours
// t and t + 1 (mod 8); of the two, the even one is a corner point and the
// odd one an edge midpoint.
// ---------------------------------------------------------------------------
struct Neighbour {
    int row;     // row offset
    int col;     // column offset
    int weight;  // bit weight in the configuration code
};

inline constexpr std::array<Neighbour, 8> neighbours{{
    {-1, -1, 1}, {-1, 0, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 16}, {1, 0, 32}, {1, -1, 64}, {0, -1, 128},
}};

// What a configuration code selects: the triangles (bit t for triangle t) and
// the Dorvel weight. A code selects only when its inside neighbours form one
// single run of k = 2 to 7 consecutive neighbours: then the k - 1 triangles
// whose two neighbours are both inside, and the weight (k - 1) / 8.
struct Configuration {
    std::uint8_t triangles;
    double weight;
};

constexpr Configuration configuration_of(int code)
{
    int inside = 0;
    int runs = 0;
    std::uint8_t triangles = 0;
    for (int k = 0; k < 8; ++k) {
        const bool here = (code >> k) & 1;
        const bool before = (code >> ((k + 7) % 8)) & 1;
        const bool after = (code >> ((k + 1) % 8)) & 1;
        inside += here ? 1 : 0;
        runs += (here && !before) ? 1 : 0;
        if (here && after)
            triangles = static_cast<std::uint8_t>(triangles | (1u << k));
    }
    if (runs != 1 || inside < 2 || inside > 7)
        return {0, 0.0};
    return {triangles, (inside - 1) / 8.0};
}

inline constexpr std::array<Configuration, 256> configurations = [] {
    std::array<Configuration, 256> table{};
    for (int code = 0; code < 256; ++code)
        table[static_cast<std::size_t>(code)] = configuration_of(code);
    return table;
}();

// Configuration code of pixel j of the working-mask row `here`, between the
// rows `above` and `below`: the weights of its inside neighbours (1 or 2).
int configuration_code(const unsigned char* above, const unsigned char* here, const unsigned char* below, int j);

// Interior pixels add all eight triangles.
inline constexpr std::uint8_t all_triangles = 0xFF;

#ifdef ORVANTIS_FUZZING
// Fuzz builds only: a run that stops throws this after its message, in place
// of the key wait and the exit, so that one process can run input after input.
struct RunStopped {};
#endif

// ---------------------------------------------------------------------------
// Worker threads
//
// The ASCII readers and the per-pixel passes of `treatment` share their rows
// out over worker threads. The dialogue, the console output and every sum
// whose result depends on its order stay on the calling thread, so the
// transcript, the grids and the report are the same with any number of them.
// ---------------------------------------------------------------------------

// Threads to use, the calling thread included; 0 (the default) for one per
// hardware thread.
void set_worker_count(int count);

// The per-pixel passes of `treatment`, one by one, in their order of execution:
// the working mask `tab2` from `tab` (allocating `tab2` and `dtab2`) with the
// numbers of inside and perimeter pixels; the Dorvel weights into `dtab2`,
// returning their sum in pixels; the sum of `stab` over the inside pixels in
// scan order (the total three-dimensional surface), counting them into `nb_pix`.
void classification_pass(int& nb_pix_tot, int& nb_pix_perim);
double dorvel_pass();
double inside_surface_sum(int& nb_pix);

#endif
