/*
 * Reduces row counts to a whole percentage and writes to a stream only when that percentage
 * differs from the last one shown, so calls within the same percent cost no output.
 */
#include "progress.h"

namespace cli {

namespace {

constexpr int bar_cells = 30;

int percent_of(int done, int total)
{
    // Widened before the multiplication, since done * 100 overflows a 32-bit int past 21,474,836
    // rows. Division rounds down: 120 of 382 gives 31. A total of zero counts as complete.
    return total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 100;
}

} // namespace

ProgressBar::ProgressBar(std::FILE* stream, std::string label) : stream_(stream), label_(std::move(label)) {}

ProgressBar::~ProgressBar()
{
    if (shown_ < 0)
        return;
    // Blanks as many columns as the last drawn line filled, then returns the cursor for whatever
    // is printed next.
    std::fprintf(stream_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stream_);
}

std::string ProgressBar::line(const std::string& label, int percent)
{
    // Rounds down, so 31 percent fills 31 * 30 / 100 = 9 cells.
    const int filled = percent * bar_cells / 100;
    return label + " [" + std::string(static_cast<std::size_t>(filled), '#')
         + std::string(static_cast<std::size_t>(bar_cells - filled), '.') + "] " + std::to_string(percent) + "%";
}

void ProgressBar::rows_done(int done, int total)
{
    const int percent = percent_of(done, total);
    if (percent == shown_)
        return;
    shown_ = percent;
    const std::string text = line(label_, percent);
    width_ = text.size();
    std::fprintf(stream_, "\r%s", text.c_str());
    std::fflush(stream_);
}

std::string JsonProgress::line(int percent, int done, int total)
{
    return "{\"event\":\"progress\",\"percent\":" + std::to_string(percent) + ",\"rows_done\":" + std::to_string(done)
         + ",\"rows_total\":" + std::to_string(total) + "}";
}

void JsonProgress::rows_done(int done, int total)
{
    const int percent = percent_of(done, total);
    if (percent == shown_)
        return;
    shown_ = percent;
    std::fprintf(stream_, "%s\n", line(percent, done, total).c_str());
    std::fflush(stream_);
}

} // namespace cli
