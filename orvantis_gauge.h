// orvantis_gauge: planimetric and three-dimensional surface of a masked area of a DEM.
//
// The run state shared by the phases, the phases themselves, and the
// neighbourhood tables of the analysis. The phases take no arguments and
// return nothing: everything travels through the run state below.
#ifndef ORVANTIS_GAUGE_H
#define ORVANTIS_GAUGE_H

#include "WORKERS.h"
#include "neighbourhood.h"
#include "platform.h"
#include "rows.h"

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
extern platform::File f3;      // the report, written under a temporary name of its own until complete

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

// The whole dialogue: `opening`, then `treatment`; returns the exit code.
int run_dialogue();

#ifdef ORVANTIS_FUZZING
// Fuzz builds only: a run that stops throws this after its message, in place
// of the key wait and the exit, so that one process can run input after input.
struct RunStopped {};
#endif

// ---------------------------------------------------------------------------
// The per-pixel passes of `treatment`, shared out over worker threads
// (WORKERS.h): the dialogue, the console output and every sum whose result
// depends on its order stay on the calling thread, so the transcript, the
// grids and the report are the same with any number of them.
// ---------------------------------------------------------------------------

// The per-pixel passes of `treatment`, one by one, in their order of execution:
// the working mask `tab2` from `tab` (allocating `tab2` and `dtab2`) with the
// numbers of inside and perimeter pixels; the Dorvel weights into `dtab2`,
// returning their sum in pixels; the sum of `stab` over the inside pixels in
// scan order (the total three-dimensional surface), counting them into `nb_pix`.
void classification_pass(int& nb_pix_tot, int& nb_pix_perim);
double dorvel_pass();
double inside_surface_sum(int& nb_pix);

#endif
