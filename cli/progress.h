// The progress bar of a run on a terminal: one line on standard error,
// redrawn in place as the percentage grows and cleared at the end.
#ifndef ORVANTIS_CLI_PROGRESS_H
#define ORVANTIS_CLI_PROGRESS_H

#include "zone_analysis.h"

#include <cstdio>
#include <string>

namespace cli {

// Whether a progress bar belongs on `stream`: it is a terminal.
bool is_terminal(std::FILE* stream);

class ProgressBar final : public zones::ProgressSink {
public:
    ProgressBar(std::FILE* stream, std::string label);
    ~ProgressBar() override; // clears the line

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void rows_done(int done, int total) override;

    // The line as drawn at `percent`.
    static std::string line(const std::string& label, int percent);

private:
    std::FILE* stream_;
    std::string label_;
    int shown_ = -1; // percentage on the screen, -1 before the first
    std::size_t width_ = 0;
};

} // namespace cli

#endif
