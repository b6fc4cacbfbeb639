// The records of a netlist: sources' values, the name store and where a
// line id lies. The reader is reader.cpp and the units it names.
#include "host/netlist/netlist.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace tolvan {

double SourceCard::op_value() const {
    if (has_dc || wave.kind == Waveform::Kind::None) {
        return dc;
    }
    return value_before_start();
}

double SourceCard::value_before_start() const {
    // The waveform's initial value; a source without one holds its DC value.
    return wave.kind == Waveform::Kind::None ? dc : wave.initial();
}

double SourceCard::value_at(double t, double tolerance) const {
    return wave.kind == Waveform::Kind::None ? dc : wave.at(t, tolerance);
}

namespace {

// The included file that holds line id `line`, or null for the top file.
const Netlist::IncludedFile *file_of(const Netlist &netlist, int line) {
    const auto after =
        std::upper_bound(netlist.included.begin(), netlist.included.end(), line,
                         [](int id, const Netlist::IncludedFile &f) { return id < f.first_line; });
    if (after == netlist.included.begin()) {
        return nullptr;
    }
    const Netlist::IncludedFile &f = *(after - 1);
    return line < f.first_line + f.lines ? &f : nullptr;
}

// "FILE:LINE" of a line id.
std::string location(const Netlist &netlist, int line) {
    const Netlist::IncludedFile *f = file_of(netlist, line);
    return f == nullptr ? netlist.file + ":" + std::to_string(line)
                        : f->file + ":" + std::to_string(line - f->first_line + 1);
}

} // namespace

std::size_t Name::size() const {
    const auto last = static_cast<unsigned char>(bytes_[-1]);
    if (last != Name::long_size) {
        return last;
    }
    std::uint32_t size = 0;
    std::memcpy(&size, bytes_ - 1 - sizeof size, sizeof size);
    return size;
}

Name NameStore::add(std::string_view text) {
    const std::uint32_t size = static_cast<std::uint32_t>(
        std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
    // A short name's length is one byte; a longer one's is that byte's
    // largest value after the length's four bytes.
    const std::size_t head = size < Name::long_size ? 1 : 1 + sizeof size;
    const std::size_t need = head + size;
    char *at = nullptr;
    if (need > largest_block) {
        // A block of its own; the next name starts a new block.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(need));
        at = blocks_.back().get();
        used_ = size_;
    } else {
        if (size_ - used_ < need) {
            size_ = std::min(std::max(size_ * 2, first_block), largest_block);
            while (size_ < need) {
                size_ *= 2;
            }
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
            used_ = 0;
        }
        at = blocks_.back().get() + used_;
        used_ += need;
    }
    if (head == 1) {
        at[0] = static_cast<char>(size);
    } else {
        std::memcpy(at, &size, sizeof size);
        at[sizeof size] = static_cast<char>(Name::long_size);
    }
    std::memcpy(at + head, text.data(), size);
    return Name(at + head);
}

std::string Netlist::where(int line, const std::string &message) const {
    std::string out = location(*this, line) + ": " + message;
    const char *joint = " (included from ";
    for (const IncludedFile *f = file_of(*this, line); f != nullptr;
         f = file_of(*this, f->included_from)) {
        out += joint + location(*this, f->included_from);
        joint = ", from ";
    }
    if (file_of(*this, line) != nullptr) {
        out += ")";
    }
    return out;
}

std::string Netlist::line_name(int line) const {
    return file_of(*this, line) == nullptr ? "line " + std::to_string(line) : location(*this, line);
}

} // namespace tolvan
