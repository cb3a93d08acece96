// orvantis_gauge: planimetric and three-dimensional surface of a masked area of a DEM.
//
// The run state shared by the phases, the phases themselves, and the
// neighbourhood tables of the analysis. The phases take no arguments and
// return nothing: everything travels through the run state below.
#ifndef ORVANTIS_GAUGE_H
#define ORVANTIS_GAUGE_H

#include "platform.h"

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
extern platform::TemporaryFile f3; // the report, written under a temporary name of its own until complete

// Kept inside orvantis_gauge.cpp, beside the run state above:
//   report_failure     why the report could not be created, told once the DEM is found (create_report)
//   header_has_nodata  the last ASCII header read gave a no-data value (take_grid_header)
//   dem_gaps           the DEM's no-data value and its count of cells without elevation (ascii_lecture)
//   inside_surfaces    the scan-order sum of stab over the mask, added as surface_3D goes (surface_3D)
//   run_workers        the worker team of the run, reused by every pass (run_team)

// ---------------------------------------------------------------------------
// Phases
// ---------------------------------------------------------------------------
void opening();            // banner, dialogue, DEM and mask reading, report header; the one
                           // stop on a reader's raster::InputError, which the readings below throw
void treatment();          // classification, surfaces, results, final key wait
void dem_lecture();        // raw DEM -> itab, dtab; unit and pixel-size questions
void ascii_lecture();      // ASCII grid DEM -> dtab
void mask_ascii_lecture(); // ASCII grid mask -> tab
void raw_mask_lecture();   // raw mask -> tab
void surface_3D();         // eight-triangle surface of every mask pixel -> stab

// The whole dialogue: `opening`, then `treatment`; returns the exit code.
int run_dialogue();

#ifdef ORVANTIS_FUZZING
// Fuzz builds only: a run that stops throws this after its message, in place
// of the key wait and the exit, so that one process can run input after input.
struct RunStopped {};
#endif

#endif
