// The outputs of a command-line run: the results on standard output as
// text, JSON or CSV, and the report file.
#ifndef ORVANTIS_CLI_OUTPUTS_H
#define ORVANTIS_CLI_OUTPUTS_H

#include "options.h"
#include "results.h"

#include <string>

namespace cli {

// The dialogue's results block for each zone, the zone's value in front of
// it with --zones.
std::string results_text(const RunResults& run);

// One JSON object, numbers in their shortest round-trip form.
std::string results_json(const RunResults& run);

// A header line and one line per zone.
std::string results_csv(const RunResults& run);

std::string results_in(OutputFormat format, const RunResults& run);

// The dialogue's report layout, one block per zone; with --zones each block
// is preceded by a line naming its zone.
std::string report_text(const RunResults& run);

} // namespace cli

#endif
