// Standard output as a stream buffer that keeps the first write error, so
// that a full disk, a closed descriptor or a closed pipe can be told apart
// at the end of the run. Line-buffered on a terminal, else in blocks.
#pragma once

#include <streambuf>
#include <vector>

namespace tolvan {

class StandardOutput : public std::streambuf {
  public:
    // `closed`: standard output was closed when the process started (its
    // descriptor now holds the null device); every write fails with EBADF.
    explicit StandardOutput(bool closed);
    ~StandardOutput() override;
    StandardOutput(const StandardOutput &) = delete;
    StandardOutput &operator=(const StandardOutput &) = delete;

    // 0, or the errno of the first write that failed.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *data, std::streamsize size) override;
    int sync() override;

  private:
    bool drain();

    std::vector<char> buffer_;
    bool line_buffered_;
    int error_ = 0;
};

} // namespace tolvan
