/*
 * Redraws one terminal line in place, by carriage return and erase, at a limited rate, and erases
 * it on destruction.
 */
#include "host/os/progress.h"

#include <cstdio>

namespace tolvan {

Progress::Progress(std::string label, std::ostream *out)
    : label_(std::move(label)), out_(out), start_(std::chrono::steady_clock::now()), last_(start_) {
}

Progress::~Progress() {
    // Set only once update has drawn, which also implies that the stream is not null.
    if (shown_) {
        *out_ << "\r\033[K" << std::flush;
    }
}

void Progress::update(std::size_t done, std::size_t total, const std::string &point) {
    if (out_ == nullptr) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn in the first 500 ms, then at most one line per 200 ms, so short runs print
    // nothing.
    if (now - start_ < std::chrono::milliseconds(500) ||
        (shown_ && now - last_ < std::chrono::milliseconds(200))) {
        return;
    }
    last_ = now;
    shown_ = true;
    const double percent = total > 0 ? 100.0 * static_cast<double>(done) / total : 100.0;
    char line[64];
    std::snprintf(line, sizeof line, "%3.0f%%", percent);
    *out_ << "\r\033[K" << label_ << ": " << line << " (" << done << " of " << total << ", "
          << point << ")" << std::flush;
}

} // namespace tolvan
