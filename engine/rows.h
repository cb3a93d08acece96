// The row computations of the analysis, shared by every front end.
//
// Each works on one row of pixels between its neighbour rows (north above,
// south below), reads nothing but the rows it is given and writes nothing
// but its own output row, so rows can be computed in any order, on any
// thread, with the same bits. Sums whose result depends on their order are
// left to the caller, who adds them in scan order.
#ifndef ORVANTIS_ROWS_H
#define ORVANTIS_ROWS_H

#include <cstdint>

// Row `here` of the working mask into `out` (255 outside, 1 interior, 2
// perimeter) from the mask rows as read, where 1 marks an inside pixel. A
// perimeter pixel is an inside pixel off the border with an outside
// edge-neighbour; on a border row (`above` and `below` unused) and in the
// first and last column no pixel is one. Adds the row's inside and
// perimeter pixels to the counts.
void classify_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                  bool border_row, int columns, unsigned char* out, long long& inside, long long& perimeter);

// The triangles that each pixel of working-mask row `here` selects into
// `out` (bit t for triangle t, which joins the centre with neighbours t and
// t + 1 mod 8 in the order NW, N, NE, E, SE, S, SW, W): all eight for an
// interior pixel, those of its configuration code for a perimeter pixel, 0
// for outside pixels, the first and last column and a border row (`above`
// and `below` unused there). The surfaces and the cells they need both
// follow from these.
void selected_triangles_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                            bool border_row, int columns, std::uint8_t* out);

// Marks in `out` (1, else 0) each cell of a row whose elevation enters a
// selected triangle of a pixel of this row or of its neighbour rows, from
// the selections of the three rows (selected_triangles_row); `sel_above` or
// `sel_below` is null where the grid has no such row. A pixel that selects
// any triangle needs its own cell, and triangle t the cells of neighbours t
// and t + 1.
void needed_cells_row(const std::uint8_t* sel_above, const std::uint8_t* sel_here, const std::uint8_t* sel_below,
                      int columns, unsigned char* out);

// Three-dimensional surfaces of row `here` (one off the border) into `out`,
// from the working-mask rows and the elevation rows around it: all eight
// triangles for an interior pixel, those of its configuration code for a
// perimeter pixel; outside pixels and the first and last column are not
// written. `selections` is scratch room for `columns` entries.
void surface_row(const unsigned char* mask_above, const unsigned char* mask_here, const unsigned char* mask_below,
                 const double* above, const double* here, const double* below, int columns,
                 std::uint64_t* selections, double* out, double tr_square, double diag_square);

// Dorvel weights of the perimeter pixels of working-mask row `here` (one off
// the border) into `weights` (left as they are elsewhere); returns their sum
// in eighths of a pixel, a whole number, so that sums of rows are exact in
// any order.
long long dorvel_row(const unsigned char* above, const unsigned char* here, const unsigned char* below, int columns,
                     double* weights);

// Adds the surfaces of the row's inside pixels (mask 1) to `surface`, in
// column order, and counts them into `count`.
double add_inside_surfaces_of_row(const unsigned char* mask, const double* surfaces, int columns, double surface,
                                  long long& count);

#endif
