// A progress line on stderr for long analyses, shown only when stderr is a
// terminal and the analysis has run for a moment.
#pragma once

#include <chrono>
#include <string>

namespace tolvan {

class Progress {
  public:
    explicit Progress(std::string label);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // `done` of `total` points; `point` describes the present one.
    void update(std::size_t done, std::size_t total, const std::string &point);

  private:
    std::string label_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace tolvan
