// The progress of a run on standard error: a bar on a terminal, one line
// redrawn in place as the percentage grows and cleared at the end, or
// (--progress json) one JSON object a line for the programs that run this one.
#ifndef ORVANTIS_CLI_PROGRESS_H
#define ORVANTIS_CLI_PROGRESS_H

#include "zone_analysis.h"

#include <cstdio>
#include <string>

namespace cli {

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

// One line per whole percentage reached, each a JSON object:
//   {"event":"progress","percent":31,"rows_done":120,"rows_total":382}
// written and flushed at once, so that a reader of the pipe sees it then.
class JsonProgress final : public zones::ProgressSink {
public:
    explicit JsonProgress(std::FILE* stream) : stream_(stream) {}

    void rows_done(int done, int total) override;

    static std::string line(int percent, int done, int total);

private:
    std::FILE* stream_;
    int shown_ = -1;
};

} // namespace cli

#endif
