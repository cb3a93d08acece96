// The outputs of a command-line run: the results on standard output as
// text, JSON or CSV, and the report file.
#ifndef ORVANTIS_CLI_OUTPUTS_H
#define ORVANTIS_CLI_OUTPUTS_H

#include "options.h"
#include "results.h"

#include <concepts>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class WorkerTeam;

namespace cli {

// Where the results for standard output go: written there by the program,
// kept by a library call. Called with the results in one or more pieces, in
// their order, one or several at a time; each call has its pieces out, or
// throws OutputError.
class ResultsDelivery {
public:
    using Pieces = std::span<const std::string_view>;

    template <typename Write>
        requires std::invocable<const Write&, Pieces>
    ResultsDelivery(Write write) : write_(std::move(write))
    {
    }

    void operator()(Pieces pieces) const { write_(pieces); }
    void operator()(std::string_view text) const { write_(Pieces(&text, 1)); }

private:
    std::function<void(Pieces)> write_;
};

// Each output takes `team`, a run's team, for the texts of many zones; null
// for a team of its own.

// The dialogue's results block for each zone, the zone's value in front of
// it with --zones.
std::string results_text(const RunResults& run, WorkerTeam* team = nullptr);

// One JSON object, numbers in their shortest round-trip form.
std::string results_json(const RunResults& run, WorkerTeam* team = nullptr);

// A header line and one line per zone.
std::string results_csv(const RunResults& run, WorkerTeam* team = nullptr);

std::string results_in(OutputFormat format, const RunResults& run, WorkerTeam* team = nullptr);

// Work for the threads of a team while the results are written, to free
// memory: `first` before any piece of the zones' text is made, `after_text`
// once it is all made and the zones are read no more.
struct WhileWriting {
    std::function<void()> first;
    std::function<void()> after_text;
};

// The same for `zones` in place of the list of `run`, which is empty,
// handed to `deliver` in pieces as they are made: a million zones' text is
// written out while the rest is made, and never joined.
void deliver_results_in(OutputFormat format, const RunResults& run, const MeasuredZones& zones, WorkerTeam* team,
                        const ResultsDelivery& deliver, const WhileWriting& meanwhile);

// The dialogue's report layout, one block per zone; with --zones each block
// is preceded by a line naming its zone.
std::string report_text(const RunResults& run, WorkerTeam* team = nullptr);

} // namespace cli

#endif
