// The source of a netlist: its text and every file that .include and .lib
// bring in, read once and split into statements, which each binding of the
// netlist (one per run of a sweep) reads without the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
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
    // .end gone. A .hdl card is a load, done where it is written. Its
    // tokens are read again from its text when asked, unless they are kept
    // (keep_tokens).
    struct Entry {
        const char *base = nullptr; // its first line's first byte after the blanks
        std::uint32_t size = 0;     // its bytes from base to the end of its last line
        int line = 0;               // its first line's id
        std::uint32_t column = 0;   // where base lies in its first line
        std::uint32_t count = 0;    // its tokens
        std::uint32_t file = 0;     // 0: the top file, k: included[k - 1]
        char first = '\0';          // its first token's first byte ('\0' when empty)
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
    char first_byte(const Entry &entry) const { return entry.first; }
    // Keeps every statement's tokens (16 bytes each), so that tokens()
    // copies them instead of reading the text again: for a run that binds
    // the netlist more than once. Not while another thread binds it.
    void keep_tokens();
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

    // The statement's tokens read from its text, as the reading split them.
    void split(const Entry &entry, reader::Statement &out) const;

    std::string file_;
    std::string title_;
    std::vector<Netlist::IncludedFile> included_;
    std::deque<std::string> texts_; // the top text, then each included file's
    std::vector<Entry> entries_;
    // Once kept: every statement's tokens, in blocks (never copied as they
    // grow, nor held twice), and where each statement's first one is.
    std::deque<Stored> tokens_;
    std::vector<std::size_t> first_token_;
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
