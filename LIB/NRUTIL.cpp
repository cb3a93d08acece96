// Grids and vectors of the program's images (see NRUTIL.h).
#include "NRUTIL.h"

#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

// calloc may hand back null for a request of zero elements; ask for one then,
// so that an empty grid or vector is still a valid block to release.
template <typename T>
T* zeroed_block(int count)
{
    if (count < 0)
        return nullptr;
    return static_cast<T*>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(T)));
}

template <typename T>
void release_rows(T** Mat, int NbLig)
{
    for (int i = 0; i < NbLig; ++i)
        std::free(Mat[i]);
    std::free(static_cast<void*>(Mat));
}

template <typename T>
T** matrice(int NbCol, int NbLig)
{
    if (NbCol < 0)
        return nullptr;
    T** Mat = zeroed_block<T*>(NbLig);
    if (Mat == nullptr)
        return nullptr;
    for (int i = 0; i < NbLig; ++i) {
        Mat[i] = zeroed_block<T>(NbCol);
        if (Mat[i] == nullptr) {
            release_rows(Mat, i);
            return nullptr;
        }
    }
    return Mat;
}

template <typename T>
void frmatrice(T** Mat, int NbLig)
{
    if (Mat != nullptr)
        release_rows(Mat, NbLig);
}

template <typename T>
void frvecteur(T* Mat)
{
    std::free(Mat);
}

} // namespace

unsigned char** ucmatrice(int NbCol, int NbLig) { return matrice<unsigned char>(NbCol, NbLig); }
void frucmatrice(unsigned char** Mat, int NbLig) { frmatrice(Mat, NbLig); }
unsigned char* ucvecteur(int NbCol) { return zeroed_block<unsigned char>(NbCol); }
void frucvecteur(unsigned char* Mat) { frvecteur(Mat); }

unsigned short** usmatrice(int NbCol, int NbLig) { return matrice<unsigned short>(NbCol, NbLig); }
void frusmatrice(unsigned short** Mat, int NbLig)
{
    std::printf("\n NbLig en frusmatrice %d ", NbLig);
    platform::wait_key();
    frmatrice(Mat, NbLig);
}
unsigned short* usvecteur(int NbCol) { return zeroed_block<unsigned short>(NbCol); }
void frusvecteur(unsigned short* Mat) { frvecteur(Mat); }

short** smatrice(int NbCol, int NbLig) { return matrice<short>(NbCol, NbLig); }
void frsmatrice(short** Mat, int NbLig) { frmatrice(Mat, NbLig); }
short* svecteur(int NbCol) { return zeroed_block<short>(NbCol); }
void frsvecteur(short* Mat) { frvecteur(Mat); }

int** imatrice(int NbCol, int NbLig) { return matrice<int>(NbCol, NbLig); }
void frimatrice(int** Mat, int NbLig) { frmatrice(Mat, NbLig); }
int* ivecteur(int NbCol) { return zeroed_block<int>(NbCol); }
void frivecteur(int* Mat) { frvecteur(Mat); }

float** fmatrice(int NbCol, int NbLig) { return matrice<float>(NbCol, NbLig); }
void frfmatrice(float** Mat, int NbLig) { frmatrice(Mat, NbLig); }
float* fvecteur(int NbCol) { return zeroed_block<float>(NbCol); }
void frfvecteur(float* Mat) { frvecteur(Mat); }

double** dmatrice(int NbCol, int NbLig) { return matrice<double>(NbCol, NbLig); }
void frdmatrice(double** Mat, int NbLig) { frmatrice(Mat, NbLig); }
double* dvecteur(int NbCol) { return zeroed_block<double>(NbCol); }
void frdvecteur(double* Mat) { frvecteur(Mat); }

long double** ldmatrice(int NbCol, int NbLig) { return matrice<long double>(NbCol, NbLig); }
void frldmatrice(long double** Mat, int NbLig) { frmatrice(Mat, NbLig); }
