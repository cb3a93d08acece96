// Runs fuzz scenarios in the fuzzing process, one after the other.
//
// The program is built for fuzzing with ORVANTIS_FUZZING: a run that stops
// throws RunStopped instead of waiting for a key and exiting. The harness lays
// out the scenario's files in a scratch folder that stands for the drive root,
// feeds the dialogue as standard input, runs `opening` and `treatment`, and
// then releases every grid of the run state and resets it, so that the next
// input starts as a fresh run and LeakSanitizer sees no leak.
#ifndef ORVANTIS_FUZZ_HARNESS_H
#define ORVANTIS_FUZZ_HARNESS_H

#include "scenario.h"

namespace fuzz_harness {

// Makes the scratch folder and enters it; sends the program's console output
// to the null device and takes the terminal away from the key wait. Once per
// process, before the first run.
void prepare_process();

// One whole run of the program on the scenario.
void run(const fuzz_scenario::Scenario& scenario);

} // namespace fuzz_harness

#endif
