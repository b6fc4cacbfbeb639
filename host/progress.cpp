/*
 * Rewrites one status line in place: update() draws it at a limited rate, and the destructor
 * erases it if it was ever drawn.
 */
#include "host/progress.h"

#include <cstdio>

#include "host/platform.h"

namespace tolvan {

Progress::Progress(std::string label)
    : label_(std::move(label)), enabled_(platform::stderr_is_terminal()),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() {
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void Progress::update(std::size_t done, std::size_t total, const std::string &point) {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first line waits 500 ms from construction, later ones 200 ms from the last drawn; calls
    // in between are dropped, not queued.
    if (now - start_ < std::chrono::milliseconds(500) ||
        (shown_ && now - last_ < std::chrono::milliseconds(200))) {
        return;
    }
    last_ = now;
    shown_ = true;
    // An empty analysis counts as complete, which also avoids dividing by zero.
    const double percent = total > 0 ? 100.0 * static_cast<double>(done) / total : 100.0;
    std::fprintf(stderr, "\r\033[K%s: %3.0f%% (%zu of %zu, %s)", label_.c_str(), percent, done,
                 total, point.c_str());
    std::fflush(stderr);
}

} // namespace tolvan
