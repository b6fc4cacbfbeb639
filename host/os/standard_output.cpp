/*
 * Collects output in a 64 KiB buffer that drain hands to os::write_standard_output: when it is
 * full, on sync, on destruction and, on a terminal, after a piece with a newline. overflow, xsputn
 * and sync all go through drain, which keeps the first errno in error_. Once that is set, drain
 * writes nothing more and reports failure.
 */
#include "host/os/standard_output.h"

#include <cerrno>
#include <cstring>

#include "host/os/system.h"

namespace tolvan {

StandardOutput::StandardOutput(bool closed)
    : buffer_(1 << 16), line_buffered_(!closed && os::stdout_is_terminal()),
      error_(closed ? EBADF : 0) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

StandardOutput::~StandardOutput() {
    drain();
}

bool StandardOutput::drain() {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    // The buffer is emptied whether or not the write succeeds, so bytes that failed are dropped
    // rather than sent twice.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (error_ == 0 && size > 0) {
        error_ = os::write_standard_output(buffer_.data(), size);
    }
    return error_ == 0;
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        if (line_buffered_ && traits_type::to_char_type(c) == '\n' && !drain()) {
            return traits_type::eof();
        }
    }
    return traits_type::not_eof(c);
}

std::streamsize StandardOutput::xsputn(const char *data, std::streamsize size) {
    for (std::streamsize done = 0; done < size;) {
        if (pptr() == epptr() && !drain()) {
            return done;
        }
        const std::streamsize room = epptr() - pptr();
        // At most the 65536 bytes of the buffer, so the cast to int for pbump cannot overflow.
        const std::streamsize chunk = size - done < room ? size - done : room;
        std::memcpy(pptr(), data + done, static_cast<std::size_t>(chunk));
        pbump(static_cast<int>(chunk));
        done += chunk;
        if (line_buffered_ && std::memchr(data + done - chunk, '\n', chunk) != nullptr &&
            !drain()) {
            return done;
        }
    }
    return size;
}

int StandardOutput::sync() {
    return drain() ? 0 : -1;
}

} // namespace tolvan
