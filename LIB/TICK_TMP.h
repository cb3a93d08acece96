/*
 * Prints labelled monotonic timestamps to stderr on request.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
inline void tick(const char* what)
{
    /* Looked up on the first call only; even TICK=0 enables output. */
    static bool on = std::getenv("TICK") != nullptr;
    if (!on) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "TICK %.6f %s\n", t.tv_sec + t.tv_nsec * 1e-9, what);
}
