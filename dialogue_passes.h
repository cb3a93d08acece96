// The dialogue's per-pixel passes one by one, for the tests and the
// benchmarks that take `treatment` apart (orvantis_gauge.h has the run state).
//
// The passes share their rows out over worker threads (WORKERS.h): the
// dialogue, the console output and every sum whose result depends on its
// order stay on the calling thread, so the transcript, the grids and the
// report are the same with any number of them.
#ifndef ORVANTIS_DIALOGUE_PASSES_H
#define ORVANTIS_DIALOGUE_PASSES_H

#include "orvantis_gauge.h"

// In their order of execution: the working mask `tab2` from `tab`
// (allocating `tab2` and `dtab2`) with the numbers of inside and perimeter
// pixels; the Dorvel weights into `dtab2`, returning their sum in pixels; the
// sum of `stab` over the inside pixels in scan order (the total
// three-dimensional surface), counting them into `nb_pix`.
void classification_pass(int& nb_pix_tot, int& nb_pix_perim);
double dorvel_pass();
double inside_surface_sum(int& nb_pix);

// The same sum as surface_3D added it up while its rows were done, with the
// inside pixels it counted.
double surface_pass_sum(long long& nb_pix);

// For the tests: surface_3D's workers take every row in units of the sum's
// binade, not only where the adding falls behind them (on a team of more
// than one, rows of 512 columns or more).
void take_every_row_in_units(bool every);

#endif
