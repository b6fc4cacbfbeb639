// The source of a netlist: its text and every file that .include and .lib
// bring in, read once and split into statements, which each binding of the
// netlist (one per run of a sweep) reads without the text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/netlist/tokens.h"

namespace tolvan {

namespace reader {
class SourceReader;
}

class ParsedNetlist {
  public:
    // One statement: a logical line (a line and its continuations) of the
    // section being read, with its .include and .lib cards done, .endl and
    // .end gone. A .hdl card is a load, done where it is written.
    struct Entry {
        const char *base = nullptr; // where the statement's first line starts
        std::size_t first = 0;      // its first token in tokens
        std::uint32_t count = 0;    // its tokens
        std::uint32_t file = 0;     // 0: the top file, k: included[k - 1]
        bool load = false;          // a .hdl card
    };

    const std::string &file() const { return file_; }
    const std::string &title() const { return title_; }
    const std::vector<Netlist::IncludedFile> &included() const { return included_; }
    const std::vector<Entry> &entries() const { return entries_; }
    // The message of the error that ended the reading, after every entry.
    const std::optional<std::string> &error() const { return error_; }
    // The line ids the files take, and the top text's size: how large the
    // netlist's tables are likely to grow.
    int line_ids() const { return line_ids_; }
    std::size_t top_size() const { return top_size_; }

    // The statement's tokens into `out` (emptied first).
    void tokens(const Entry &entry, reader::Statement &out) const;
    // The first byte of the statement's first token.
    char first_byte(const Entry &entry) const;
    // The file that holds the statement, as named in messages.
    const std::string &path(const Entry &entry) const {
        return entry.file == 0 ? file_ : included_[entry.file - 1].file;
    }

  private:
    friend class reader::SourceReader;

    // A token kept in 16 bytes: its text from its statement's base.
    struct Stored {
        std::uint32_t offset = 0;
        std::uint32_t size = 0; // the top bit: an expression
        int line = 0;
        int column = 0;
    };
    static constexpr std::uint32_t expression_bit = 0x80000000u;

    std::string file_;
    std::string title_;
    std::vector<Netlist::IncludedFile> included_;
    // The tokens in blocks of 4 MiB, not one array: a large netlist's
    // tokens are never copied as they grow, nor held twice. A block starts
    // at a huge page's boundary and, in a large netlist, is advised onto
    // huge pages before it is first written, so that it takes a few page
    // faults instead of a thousand.
    class StoredTokens {
      public:
        static constexpr std::size_t block_bits = 18;
        static constexpr std::size_t block_size = std::size_t{1} << block_bits;
        static constexpr std::size_t block_mask = block_size - 1;

        std::size_t size() const { return size_; }
        const Stored &operator[](std::size_t i) const {
            return blocks_[i >> block_bits][i & block_mask];
        }
        // The `count` tokens from `first`, in runs that each lie in one
        // block: f(pointer, length) for each run, in order.
        template <class F>
        void each_run(std::size_t first, std::size_t count, F &&f) const {
            while (count > 0) {
                const std::size_t at = first & block_mask;
                const std::size_t run = std::min(count, block_size - at);
                f(blocks_[first >> block_bits].get() + at, run);
                first += run;
                count -= run;
            }
        }
        // Where the next tokens go, and how many fit there (a new block
        // when the last is full); added(n) then counts the n written.
        std::pair<Stored *, std::size_t> room() {
            if ((size_ & block_mask) == 0) {
                add_block();
            }
            const std::size_t at = size_ & block_mask;
            return {blocks_.back().get() + at, block_size - at};
        }
        void added(std::size_t count) { size_ += count; }
        // Large netlists' blocks are advised onto huge pages.
        void set_large(bool large) { large_ = large; }

      private:
        struct Free {
            void operator()(Stored *block) const;
        };
        void add_block();
        std::vector<std::unique_ptr<Stored[], Free>> blocks_;
        std::size_t size_ = 0;
        bool large_ = false;
    };

    std::deque<std::string> texts_; // the top text, then each included file's
    StoredTokens tokens_;
    std::vector<Entry> entries_;
    std::optional<std::string> error_;
    int line_ids_ = 0;
    std::size_t top_size_ = 0;
};

namespace reader {

// The most files nested in each other by .include and .lib: far above any
// real netlist, and low enough that reading them never exhausts the stack.
constexpr std::size_t include_depth_limit = 64;

// A file name without the double quotes around it, if it has them.
std::string unquoted(const std::string &name);

// Where a file named by a card lies: a relative name from the folder of the
// file that holds the card.
std::string beside(const std::string &includer, const std::string &name);

// The section walk of one file: what its .lib and .endl cards open and close.
struct FileWalk {
    const std::string &path;              // as named in messages
    std::uint32_t file = 0;               // as ParsedNetlist::Entry::file
    const std::string *section = nullptr; // .lib FILE SECTION's, lower-case
    int section_line = 0;                 // the open .lib NAME, or 0
    bool found = false;                   // `section` was seen
    bool wanted = true;                   // the statements are read
    bool ended = false;                   // after .end
};

// The source commands' handlers, for the command table.
void lib_card(SourceReader &reader, FileWalk &walk, const Statement &t);
void endl_card(SourceReader &reader, FileWalk &walk, const Statement &t);
void end_card(SourceReader &reader, FileWalk &walk, const Statement &t);
void include_card(SourceReader &reader, FileWalk &walk, const Statement &t);
void hdl_card(SourceReader &reader, FileWalk &walk, const Statement &t);
void title_card(SourceReader &reader, FileWalk &walk, const Statement &t);
void control_card(SourceReader &reader, FileWalk &walk, const Statement &t);

} // namespace reader
} // namespace tolvan
