// Grids and vectors of the program's images.
//
// A grid of T is a table of NbLig row pointers, each to its own zero-filled
// row of NbCol elements: element (i, j) is Mat[i][j], row 0 the image's top
// line. A grid stores no dimensions; the caller keeps them and passes the row
// count again on release. The rows of a large grid come from fresh pages of
// the system, zero without being cleared, so that each page is first
// touched by the thread that writes it. Every allocator returns null when any allocation
// fails, after releasing what it had allocated; it prints nothing.
#ifndef ORVANTIS_NRUTIL_H
#define ORVANTIS_NRUTIL_H

unsigned char** ucmatrice(int NbCol, int NbLig);
void frucmatrice(unsigned char** Mat, int NbLig);
unsigned char* ucvecteur(int NbCol);
void frucvecteur(unsigned char* Mat);

unsigned short** usmatrice(int NbCol, int NbLig);
// Prints "\n NbLig en frusmatrice %d " and waits for one key before releasing.
void frusmatrice(unsigned short** Mat, int NbLig);
unsigned short* usvecteur(int NbCol);
void frusvecteur(unsigned short* Mat);

short** smatrice(int NbCol, int NbLig);
void frsmatrice(short** Mat, int NbLig);
short* svecteur(int NbCol);
void frsvecteur(short* Mat);

int** imatrice(int NbCol, int NbLig);
void frimatrice(int** Mat, int NbLig);
int* ivecteur(int NbCol);
void frivecteur(int* Mat);

float** fmatrice(int NbCol, int NbLig);
void frfmatrice(float** Mat, int NbLig);
float* fvecteur(int NbCol);
void frfvecteur(float* Mat);

double** dmatrice(int NbCol, int NbLig);
void frdmatrice(double** Mat, int NbLig);
double* dvecteur(int NbCol);
void frdvecteur(double* Mat);

long double** ldmatrice(int NbCol, int NbLig);
void frldmatrice(long double** Mat, int NbLig);

// Gives back to the system the pages of every row served from fresh pages,
// the mappings shared out over the worker threads; the rows stay valid and
// read as zero. At the end of a run this frees the memory side by side
// rather than page after page on the exit.
void discard_grid_pages();

// Seconds spent in the grid allocators so far: the benchmarks time the
// allocation of a phase apart from its work.
double grid_allocation_seconds();

#endif
