// A progress line for long analyses, on a terminal's stream (the caller
// passes one only when it is a terminal), shown once the analysis has run
// for a moment.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace tolvan {

class Progress {
  public:
    // `out` null: no progress line.
    Progress(std::string label, std::ostream *out);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // `done` of `total` points; `point` describes the present one.
    void update(std::size_t done, std::size_t total, const std::string &point);

  private:
    std::string label_;
    std::ostream *out_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

} // namespace tolvan
