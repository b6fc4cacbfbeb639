// Lines, continuations and comments, included files and .lib sections: the
// text read once into statements. The first error ends the reading; it is
// kept after the statements before it, for each binding to throw where its
// first pass meets it, as a reading of the text would.
#include "host/netlist/source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>

#include "host/netlist/commands.h"
#include "host/os/regular_file.h"
#include "host/os/system.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

void ParsedNetlist::tokens(const Entry &entry, reader::Statement &out) const {
    out.clear();
    out.reserve(entry.count);
    if (first_token_.empty()) {
        split(entry, out);
        return;
    }
    const std::size_t first = first_token_[static_cast<std::size_t>(&entry - entries_.data())];
    for (std::size_t i = first; i < first + entry.count; ++i) {
        const Stored &s = tokens_[i];
        out.push_back({std::string_view(entry.base + s.offset, s.size & ~expression_bit), s.line,
                       (s.size & expression_bit) != 0, s.column});
    }
}

void ParsedNetlist::split(const Entry &entry, reader::Statement &out) const {
    // The reading has split these lines once without an error: the same
    // lines, ids and columns give the same tokens. Between the first line
    // and its continuations lie only blank and comment lines.
    const std::string_view text(entry.base, entry.size);
    std::size_t count = 0;
    std::size_t end = std::min(text.find('\n'), text.size());
    reader::tokenize(text.substr(0, end), entry.line, entry.column, out, count);
    int id = entry.line;
    for (std::size_t start = end + 1; start < text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        ++id;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] == '+') {
            reader::tokenize(line.substr(first + 1), id, first + 1, out, count);
        }
    }
}

void ParsedNetlist::keep_tokens() {
    if (!first_token_.empty() || entries_.empty()) {
        return;
    }
    first_token_.reserve(entries_.size());
    reader::Statement t;
    for (const Entry &entry : entries_) {
        first_token_.push_back(tokens_.size());
        t.clear();
        split(entry, t);
        for (const reader::Token &token : t) {
            // The reading checked that every offset and size fits.
            tokens_.push_back(
                Stored{static_cast<std::uint32_t>(token.text.view().data() - entry.base),
                       static_cast<std::uint32_t>(token.text.size()) |
                           (token.expression ? expression_bit : 0u),
                       token.line, token.column});
        }
    }
}

namespace reader {

std::string unquoted(const std::string &name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        return name.substr(1, name.size() - 2);
    }
    return name;
}

std::string beside(const std::string &includer, const std::string &name) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(includer).parent_path();
    return fs::path(name).is_absolute() || parent.empty() ? name
                                                          : (parent / fs::path(name)).string();
}

// Reads a netlist's text and its included files into a ParsedNetlist.
class SourceReader {
  public:
    SourceReader(ParsedNetlist &parsed, const std::string &file, const FileReader &read)
        : parsed_(parsed), read_(read) {
        parsed_.file_ = file;
        located_.file = file;
    }

    void read(std::string text) {
        // The top file's line ids are its line numbers; included files'
        // lines come after them.
        next_id_ =
            static_cast<int>(std::min<std::size_t>(std::count(text.begin(), text.end(), '\n'),
                                                   std::numeric_limits<int>::max() - 2)) +
            2;
        parsed_.top_size_ = text.size();
        parsed_.texts_.push_back(std::move(text));
        try {
            FileWalk top{parsed_.file_};
            walk(parsed_.texts_.front(), 1, true, top);
        } catch (const InputError &error) {
            parsed_.error_ = error.what();
        }
        parsed_.included_ = std::move(located_.included);
        parsed_.line_ids_ = next_id_;
        parsed_.entries_.shrink_to_fit();
    }

    // .include FILE | .lib FILE SECTION: the file's statements in place.
    void include(const FileWalk &w, const Statement &t, bool lib) {
        const std::size_t count = lib ? 3 : 2;
        if (t.size() != count) {
            fail(t[0].line,
                 lib ? "usage: .lib FILE SECTION" : "usage: " + lower(t[0].text) + " FILE");
        }
        const std::string name = unquoted(t[1].text);
        const std::string path = beside(w.path, name);
        const std::string section = lib ? lower(t[2].text) : std::string();
        if (including_.size() >= include_depth_limit) {
            fail(t[0].line, t[0].text + " " + excerpt(name) + ": files included more than " +
                                std::to_string(include_depth_limit) +
                                " deep, the most this host reads");
        }
        const Text text = file_text(t, name, path);
        const Including key{text.identity, section};
        if (std::find(including_.begin(), including_.end(), key) != including_.end()) {
            fail(t[0].line, t[0].text + " " + excerpt(name) +
                                ": the file is already being read (an include cycle)");
        }
        const std::size_t lines = std::count(text.text->begin(), text.text->end(), '\n') + 1;
        if (lines > static_cast<std::size_t>(std::numeric_limits<int>::max() - next_id_)) {
            fail(t[0].line,
                 t[0].text + " " + excerpt(name) + ": more lines than this host numbers");
        }
        located_.included.push_back({path, next_id_, static_cast<int>(lines), t[0].line});
        const int first_line = next_id_;
        next_id_ += static_cast<int>(lines);
        including_.push_back(key);
        FileWalk inner{path, static_cast<std::uint32_t>(located_.included.size())};
        inner.section = lib ? &section : nullptr;
        inner.wanted = !lib;
        const bool found = walk(*text.text, first_line, false, inner);
        including_.pop_back();
        if (lib && !found) {
            fail(t[0].line, ".lib: no section '" + excerpt(t[2].text) + "' in " + excerpt(name));
        }
    }

    // Keeps the statement for the bindings, as where it lies in the text
    // (open_): its tokens are read again from there. `load`: a .hdl card.
    void add(const Statement &t, const FileWalk &w, bool load) {
        const std::size_t size = static_cast<std::size_t>(open_end_ - open_base_);
        // A kept token's offset and size take 31 bits each (Stored).
        if (size >= ParsedNetlist::expression_bit) {
            fail(t[0].line, "the statement is longer than 2 GiB, the most this host reads");
        }
        const Word &first = t[0].text;
        parsed_.entries_.push_back({open_base_, static_cast<std::uint32_t>(size), open_line_,
                                    static_cast<std::uint32_t>(open_column_),
                                    static_cast<std::uint32_t>(t.size()), w.file,
                                    first.empty() ? '\0' : first.view().front(), load});
    }

    // The text of a .title card after its first word, as written.
    void set_title(const Statement &t) {
        if (t.size() < 2) {
            parsed_.title_.clear();
            return;
        }
        const std::string_view first = t[1].text.view(), last = t.back().text.view();
        // An expression's token lacks its closing brace or quote.
        const std::size_t end = static_cast<std::size_t>(last.data() - first.data()) + last.size() +
                                (t.back().expression ? 1 : 0);
        const std::size_t start = t[1].expression ? 1 : 0;
        parsed_.title_ = std::string(first.data() - start, end + start);
    }

    [[noreturn]] void fail(int line, const std::string &message) const {
        throw InputError(located_.where(line, printable(message)));
    }

    std::string mention(int line) const { return located_.line_name(line); }

  private:
    // A file's identity: its device and inode when the system gives them,
    // else its path as the FileReader names it.
    using FileId = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    // A file and section being read.
    using Including = std::pair<FileId, std::string>;
    struct Text {
        FileId identity;
        const std::string *text;
    };

    // The text of the file a card names, read once per run. A file on disk
    // that is not a regular one (a FIFO, a device) is refused unread.
    Text file_text(const Statement &t, const std::string &name, const std::string &path) {
        using Kind = os::RegularFile::Kind;
        const os::RegularFile opened = os::open_regular_file(path);
        if (opened.kind != Kind::Regular && opened.kind != Kind::Unopened &&
            opened.kind != Kind::Directory) {
            fail(t[0].line, t[0].text + ": " + excerpt(name) + ": is " +
                                os::file_kind_name(opened.kind) + ", not a netlist");
        }
        const FileId identity =
            opened.identified
                ? FileId{opened.device, opened.inode, std::string()}
                : FileId{0, 0, std::filesystem::path(path).lexically_normal().string()};
        const auto kept = read_texts_.find(identity);
        if (kept != read_texts_.end()) {
            return {identity, kept->second};
        }
        std::string text;
        try {
            // The default reader's file is read from the file looked at, so
            // that it cannot be swapped for a FIFO in between.
            const auto *reader = read_.target<std::string (*)(const std::string &)>();
            text = opened.file && reader != nullptr && *reader == &read_netlist_file
                       ? read_netlist_stream(opened.file.get(), path,
                                             static_cast<std::size_t>(std::min<std::uintmax_t>(
                                                 opened.size, netlist_size_limit)))
                       : read_(path);
        } catch (const InputError &error) {
            fail(t[0].line, t[0].text + ": " + error.what());
        }
        parsed_.texts_.push_back(std::move(text));
        const std::string *stored = &parsed_.texts_.back();
        read_texts_.emplace(identity, stored);
        return {identity, stored};
    }

    // Reads the statements of one file, each logical line (a line and its
    // continuations) once it is complete. Lines end at '\n'; a last line
    // may lack it. With a section, only the statements of `.lib section`
    // ... `.endl` are kept; without, those of every section are skipped.
    // True when the section was found.
    bool walk(std::string_view text, int first_id, bool title, FileWalk &w) {
        if (text.substr(0, 3) == "\xef\xbb\xbf") {
            text.remove_prefix(3); // a UTF-8 byte order mark
        }
        int number = 0;
        Statement tokens;
        bool started = false;  // a logical line is open for continuations
        std::size_t count = 0; // the open statement's tokens
        auto run = [&](const Statement &t) {
            if (t.empty()) {
                return;
            }
            // Only commands start with '.': an element goes straight on.
            const Command *command = t[0].text[0] == '.' ? find_command(t[0].text) : nullptr;
            if (command != nullptr && command->pass == Pass::Source) {
                std::get<SourceHandler>(command->handler)(*this, w, t);
            } else if (w.wanted) {
                add(t, w, false);
            }
        };
        for (std::size_t start = 0; start < text.size() && !w.ended;) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++number;
            const int id = first_id + number - 1;
            if (title && number == 1) {
                if (!line.empty() && line.back() == '\r') {
                    line.remove_suffix(1);
                }
                parsed_.title_ = std::string(line);
                continue;
            }
            const std::size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string_view::npos || line[first] == '*') {
                continue;
            }
            if (line[first] == '+') {
                if (!started) {
                    fail(id, "continuation line with nothing to continue");
                }
                split(line.substr(first + 1), id, first + 1, tokens, count);
                open_end_ = line.data() + line.size();
                continue;
            }
            if (started) {
                run(tokens);
            }
            tokens.clear();
            started = true;
            count = 0;
            split(line.substr(first), id, first, tokens, count);
            open_base_ = line.data() + first;
            open_end_ = line.data() + line.size();
            open_line_ = id;
            open_column_ = first;
        }
        if (title && number == 0) {
            fail(1, "empty netlist (the first line is the title)");
        }
        if (started && !w.ended) {
            run(tokens);
        }
        if (w.section_line != 0 && !w.ended) {
            fail(w.section_line, ".lib section without its .endl");
        }
        return w.found;
    }

    void split(std::string_view line, int id, std::size_t column, Statement &tokens,
               std::size_t &count) const {
        const std::string error = tokenize(line, id, column, tokens, count);
        if (!error.empty()) {
            fail(id, error);
        }
    }

    ParsedNetlist &parsed_;
    const FileReader &read_;
    // The statement being read: where its first line starts after the
    // blanks, its id and column, and where its last line ends.
    const char *open_base_ = nullptr;
    const char *open_end_ = nullptr;
    int open_line_ = 0;
    std::size_t open_column_ = 0;
    Netlist located_;                  // the file and the included files, for messages
    int next_id_ = 0;                  // the first line id of the next included file
    std::vector<Including> including_; // the files being read, for cycles
    // Each file read so far by its identity, read once however many cards
    // name it (a library's sections, one .lib card each).
    std::map<FileId, const std::string *> read_texts_;
};

// .lib NAME opens a section of a library file; .lib FILE SECTION reads one.
void lib_card(SourceReader &reader, FileWalk &w, const Statement &t) {
    if (t.size() != 2) {
        if (w.wanted) {
            reader.include(w, t, true);
        }
        return;
    }
    if (w.section_line != 0) {
        reader.fail(t[0].line, ".lib " + excerpt(t[1].text) + " inside the section opened at " +
                                   reader.mention(w.section_line));
    }
    w.section_line = t[0].line;
    w.wanted = w.section != nullptr && lower(t[1].text) == *w.section;
    w.found = w.found || w.wanted;
}

void endl_card(SourceReader &reader, FileWalk &w, const Statement &t) {
    if (w.section_line == 0) {
        reader.fail(t[0].line, ".endl without .lib");
    }
    w.section_line = 0;
    w.wanted = w.section == nullptr;
}

void end_card(SourceReader &, FileWalk &w, const Statement &) {
    if (w.wanted) {
        w.ended = true;
    }
}

void include_card(SourceReader &reader, FileWalk &w, const Statement &t) {
    if (w.wanted) {
        reader.include(w, t, false);
    }
}

// .title TEXT: the netlist's title instead of its first line, the text as
// written.
void title_card(SourceReader &reader, FileWalk &w, const Statement &t) {
    if (w.wanted) {
        reader.set_title(t);
    }
}

// ngspice's interactive commands are not run here; the cards and the
// command line do what they would.
void control_card(SourceReader &reader, FileWalk &w, const Statement &t) {
    if (w.wanted) {
        reader.fail(t[0].line, excerpt(t[0].text) +
                                   ": control blocks are not run by tolvan; write the analyses as "
                                   "cards (.op, .tran, .ac, .print) and the outputs as options "
                                   "(--csv, --plot, -r, -o)");
    }
}

// A module is loaded by each binding, where its first pass meets the card.
void hdl_card(SourceReader &reader, FileWalk &w, const Statement &t) {
    if (w.wanted) {
        reader.add(t, w, true);
    }
}

namespace {

std::string read_file(const std::string &path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw InputError(path + ": is a directory, not a netlist");
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(path.c_str(), "rb"),
                                                              &std::fclose);
    if (!in) {
        throw InputError(path + ": cannot open the netlist");
    }
    // A regular file's size, to read it in one piece; 0 (unknown) for
    // anything else, which is read by chunks.
    const std::uintmax_t size =
        std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    const std::size_t expected =
        error ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, netlist_size_limit));
    return read_netlist_stream(in.get(), path, expected);
}

} // namespace
} // namespace reader

std::shared_ptr<ParsedNetlist> parse_netlist_source(std::string text, const std::string &file,
                                                    const FileReader &read) {
    auto parsed = std::make_shared<ParsedNetlist>();
    reader::SourceReader(*parsed, file, read).read(std::move(text));
    return parsed;
}

std::string read_netlist_stream(std::FILE *in, const std::string &name, std::size_t expected) {
    // Reads at most one byte past the limit, so that input that never ends
    // (a device, a pipe that keeps writing) is refused, not read until
    // memory runs out.
    std::string text;
    std::size_t size = 0;
    // A known size is read in one piece, with room for one byte more to
    // see the end (or a file that grew); else the text grows by chunks.
    const std::size_t first = std::min(expected, netlist_size_limit) + 1;
    const std::size_t chunk = std::size_t{1} << 20;
    errno = 0;
    while (size <= netlist_size_limit && !std::feof(in) && !std::ferror(in)) {
        const std::size_t want =
            std::min(size == 0 && expected > 0 ? first : chunk, netlist_size_limit + 1 - size);
        if (size == 0 && expected > 0) {
            // A large text's pages are advised onto huge pages before the
            // resize first touches them.
            text.reserve(want);
            os::advise_huge_pages(text.data(), want);
        }
        text.resize(size + want);
        size += std::fread(&text[size], 1, want, in);
    }
    if (size > netlist_size_limit) {
        throw InputError(name + ": the netlist is larger than " +
                         std::to_string(netlist_size_limit >> 20) +
                         " MiB, the most this host reads");
    }
    if (std::ferror(in)) {
        throw InputError(name + ": cannot read the netlist" +
                         (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    text.resize(size);
    // The text is kept for the run: the chunks' slack goes, not the one
    // byte of a text read whole, which a copy would cost more than it saves.
    if (text.capacity() - text.size() > text.size() / 16) {
        text.shrink_to_fit();
    }
    return text;
}

std::string read_netlist_file(const std::string &path) {
    return reader::read_file(path);
}

} // namespace tolvan
