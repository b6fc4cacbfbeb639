// The netlist reader: lines, continuations and comments, then one element
// or command per logical line, then the check that every node has exactly
// one driver.
//
// The text is read twice. The first pass collects the definitions, which
// apply wherever they are written: .param (global), .model and .subckt.
// The second reads the elements and commands, expanding each subcircuit
// instance into the records with its nodes and elements named
// `instance.name`. Included files are read in place in both passes.
#include "host/netlist/netlist.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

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

namespace {

// A file name without the double quotes around it, if it has them.
std::string unquoted(const std::string &name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        return name.substr(1, name.size() - 2);
    }
    return name;
}

// Where a file named by a card lies: a relative name from the folder of the
// file that holds the card.
std::string beside(const std::string &includer, const std::string &name) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(includer).parent_path();
    return fs::path(name).is_absolute() || parent.empty() ? name
                                                          : (parent / fs::path(name)).string();
}

// `text` with each control character written as \xNN.
std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// A token's text: a view of the netlist text it was read from, which lives
// as long as the parse (the top text, or an included file's in texts_), or
// of the string a token made by the parser is made from, for that call.
class Word {
  public:
    Word() = default;
    Word(std::string_view text) : text_(text) {}
    Word(const std::string &text) : text_(text) {}
    Word(const char *text) : text_(text) {}

    std::string_view view() const { return text_; }
    std::string str() const { return std::string(text_); }
    operator std::string_view() const { return text_; }
    operator std::string() const { return std::string(text_); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // As std::string's: the byte after the last reads as '\0' (an
    // expression token's text may be empty).
    char operator[](std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    char front() const { return text_.front(); }
    char back() const { return text_.back(); }
    auto begin() const { return text_.begin(); }
    auto end() const { return text_.end(); }

    friend bool operator==(const Word &a, const Word &b) { return a.text_ == b.text_; }
    friend std::string operator+(const std::string &a, const Word &b) {
        return std::string(a).append(b.text_);
    }
    friend std::string operator+(std::string &&a, const Word &b) {
        return std::move(a.append(b.text_));
    }
    friend std::string operator+(const char *a, const Word &b) {
        return std::string(a).append(b.text_);
    }
    friend std::string operator+(const Word &a, const std::string &b) {
        return std::string(a.text_).append(b);
    }
    friend std::string operator+(const Word &a, const char *b) {
        return std::string(a.text_).append(b);
    }

  private:
    std::string_view text_;
};

struct Token {
    Word text; // an expression's without its braces or quotes
    int line;
    bool expression = false; // written {...} or '...'
    int column = 0;          // the byte where it starts in its line
};

// Where an expression's text starts: its first token's line id and column,
// which identify the random calls in it.
struct Site {
    int line = 0;
    int column = 0;
};

using Statement = std::vector<Token>;

bool is_separator(const Token &t) {
    return !t.expression && t.text.size() == 1 &&
           (t.text[0] == '=' || t.text[0] == ',' || t.text[0] == '(' || t.text[0] == ')');
}

// What a byte is to the tokenizer.
enum class Byte : unsigned char { Word, Space, Separator, Expression, Comment, Dollar };

constexpr std::array<Byte, 256> byte_kinds = [] {
    std::array<Byte, 256> kinds{};
    for (const char c : {' ', '\t', '\r', '\f', '\v'}) {
        kinds[static_cast<unsigned char>(c)] = Byte::Space;
    }
    for (const char c : {'=', ',', '(', ')'}) {
        kinds[static_cast<unsigned char>(c)] = Byte::Separator;
    }
    kinds[static_cast<unsigned char>('{')] = Byte::Expression;
    kinds[static_cast<unsigned char>('\'')] = Byte::Expression;
    kinds[static_cast<unsigned char>(';')] = Byte::Comment;
    kinds[static_cast<unsigned char>('$')] = Byte::Dollar;
    return kinds;
}();

// Splits one physical line into tokens appended to `out`. Whitespace
// separates; '=', ',', '(' and ')' are tokens of their own; {...} and '...'
// are one expression token each; ';', and '$' at the start or after
// whitespace, start a comment. An empty string when done, else why not:
// the statement would grow beyond statement_token_limit, or an expression
// is not closed. `column` is where `line` starts in its physical line.
// `count` is the statement's tokens so far, and grows with each one; with
// a null `out` the line is only checked and counted.
std::string tokenize(std::string_view line, int number, std::size_t column, Statement *out,
                     std::size_t &count) {
    auto too_long = [] {
        return "the statement has more than " + std::to_string(statement_token_limit) +
               " words and separators, the most this host reads";
    };
    auto push = [&](std::string_view text, bool expression, std::size_t at) {
        if (count >= statement_token_limit) {
            return false;
        }
        ++count;
        if (out != nullptr) {
            out->push_back({text, number, expression, static_cast<int>(column + at)});
        }
        return true;
    };
    if (out == nullptr) {
        // Only counted: a line without expressions, comments and '$' counts
        // its words and separators in one pass without branches.
        std::size_t tokens = 0;
        bool plain = true;
        bool in_word = false;
        for (const char c : line) {
            const Byte kind = byte_kinds[static_cast<unsigned char>(c)];
            plain &= kind != Byte::Expression && kind != Byte::Comment && kind != Byte::Dollar;
            const bool word = kind == Byte::Word;
            tokens += static_cast<std::size_t>((kind == Byte::Separator) | (word & !in_word));
            in_word = word;
        }
        if (plain && count + tokens <= statement_token_limit) {
            count += tokens;
            return std::string();
        }
    }
    // A word runs until a byte that is not a word's; '$' is a word's byte
    // inside a word and after a separator or an expression.
    bool after_space = true;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        const Byte kind = byte_kinds[static_cast<unsigned char>(c)];
        if (kind == Byte::Comment || (kind == Byte::Dollar && after_space)) {
            break;
        }
        after_space = kind == Byte::Space;
        if (kind == Byte::Word || kind == Byte::Dollar) {
            std::size_t end = i + 1;
            while (end < line.size()) {
                const Byte next = byte_kinds[static_cast<unsigned char>(line[end])];
                if (next != Byte::Word && next != Byte::Dollar) {
                    break;
                }
                ++end;
            }
            if (!push(line.substr(i, end - i), false, i)) {
                return too_long();
            }
            i = end;
            continue;
        }
        if (kind == Byte::Separator) {
            if (!push(line.substr(i, 1), false, i)) {
                return too_long();
            }
        } else if (kind == Byte::Expression) {
            std::size_t end = i + 1;
            if (c == '\'') {
                end = line.find('\'', end);
            } else {
                for (int depth = 1; end < line.size(); ++end) {
                    depth += line[end] == '{' ? 1 : line[end] == '}' ? -1 : 0;
                    if (depth == 0) {
                        break;
                    }
                }
            }
            if (end == std::string_view::npos || end >= line.size()) {
                return std::string("expression ") + c + "... is not closed on its line";
            }
            if (!push(line.substr(i + 1, end - i - 1), true, i)) {
                return too_long();
            }
            i = end;
        }
        ++i;
    }
    return std::string();
}

// A parameter: its value's text until first used, then its value.
struct Param {
    std::string text;
    int line = 0;
    Site site;         // of its value's first token
    bool busy = false; // being evaluated: a use now is a cycle
    bool evaluated = false;
    double value = 0.0;
};

// The parameters visible in a subcircuit instance or at the top: its own,
// then its parent's.
struct Scope {
    std::unordered_map<std::string, Param> params;
    Scope *parent = nullptr;
    std::string prefix; // the instance's, "x1." (lower-case); "" at the top
};

// The parameters of a model instance or .model card, as far as given: each
// generic, in the model's order, and the transfer's.
struct ModelValues {
    std::vector<std::optional<double>> generics;
    std::optional<double> period;
    std::optional<NumberList> num, den; // kept by the netlist

    // Nothing given, for a model of `generic_count` generics; the room is
    // kept for the next instance.
    void clear(std::size_t generic_count) {
        generics.assign(generic_count, std::nullopt);
        period.reset();
        num.reset();
        den.reset();
    }
};

struct ModelDef {
    std::string name;
    int line = 0;
    std::string type; // the model, as written
    int type_line = 0;
    const ModelDescriptor *descriptor = nullptr; // once the definitions are read
    Statement tokens;
    std::optional<ModelValues> values; // once first used
    // A generic's or the period's name (lower-case) -> value.
    std::vector<std::pair<std::string, double>> overrides;
};

// The generic of `d` named `key` (lower-case), or -1.
int generic_index(const ModelDescriptor &d, const std::string &key) {
    for (std::size_t g = 0; g < d.generics.size(); ++g) {
        if (lower_equals(d.generics[g].name, key)) {
            return static_cast<int>(g);
        }
    }
    return -1;
}

// Without a catalog: KORVEL alone, with its own descriptor.
class BuiltinCatalog : public ModelCatalog {
  public:
    void load(const std::string &, const std::string &label) override {
        throw InputError("tolvan: " + label + ": this reader loads no modules");
    }
    const ModelDescriptor *loaded(const std::string &name) override {
        return lower_equals(name, "korvel") ? &korvel_descriptor() : nullptr;
    }
    const ModelDescriptor *find(const std::string &name) override { return loaded(name); }
    std::string names() override { return "KORVEL"; }
};

// NAME=value in a card: the name's token, the value's text and where it
// starts.
struct Assignment {
    const Token *name;
    std::string text;
    Site site;
};

struct SubcktDef {
    std::string name;
    int line = 0;
    std::vector<std::string> ports;                    // lower-case
    std::vector<std::pair<std::string, Param>> params; // defaults, in order
    std::vector<Statement> body;
};

// Where a statement is read: the top, or inside a subcircuit instance.
struct Context {
    std::string prefix; // "x1." for the instance X1's nodes and elements
    const std::unordered_map<std::string, int> *ports = nullptr; // port name -> outer node
    Scope *scope = nullptr;
    std::vector<std::string> expanding; // subcircuits being expanded, outermost first
    bool top() const { return ports == nullptr; }
};

// A .param name: a name that is not one of the expressions' own.
bool is_param_name(const std::string &name) {
    return is_name(name) && name != "pi" && name != "time";
}

// Whether `a` and `b` are one name in any case (ASCII, as lower()).
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_char(x) == lower_char(y);
           });
}

// A hash of a name that is the same in any case (ASCII, as lower()), made
// without a lower-case copy: eight bytes at a time, each word lowered at
// once.
std::size_t name_hash(std::string_view name) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    const auto lowered = [](std::uint64_t w) {
        // A byte's top bit after the sums: at least 'A', beyond 'Z'; bytes
        // with their own top bit set are no letters.
        const std::uint64_t low = w & (ones * 0x7f);
        const std::uint64_t from_a = low + ones * (0x80 - 'A');
        const std::uint64_t beyond_z = low + ones * (0x7f - 'Z');
        const std::uint64_t upper = from_a & ~beyond_z & ~w & (ones * 0x80);
        return w | (upper >> 2);
    };
    std::uint64_t h = name.size();
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, name.data() + i, 8);
        h = std::rotl((h ^ lowered(w)) * 0x9e3779b97f4a7c15u, 29);
    }
    if (i < name.size()) {
        // The last bytes one by one: a short copy's call and the load of
        // its bytes as one word take longer.
        std::uint64_t w = 0;
        for (std::size_t k = 0; i + k < name.size(); ++k) {
            w |= std::uint64_t{static_cast<unsigned char>(name[i + k])} << (8 * k);
        }
        h = std::rotl((h ^ lowered(w)) * 0x9e3779b97f4a7c15u, 29);
    }
    return static_cast<std::size_t>(mix_bits(h));
}

// Keys -> an int, for the parser's tables of nodes, element names and kept
// values: open addressing over one array of slots, each a key's hash and
// its value, from which the caller's `same(value)` tells whether the value
// is the key's (asked only when the hashes agree). Adding a key allocates
// nothing once the table is reserved, and finding one takes a slot of 8
// bytes where a node-based map takes three cache lines.
class HashIndex {
  public:
    // Room for `keys` keys without growing.
    void reserve(std::size_t keys) {
        std::size_t size = 16;
        while (size / 10 * 7 < keys) {
            size *= 2;
        }
        if (size > slots_.size()) {
            rehash(size);
        }
    }

    // The value of the key whose hash is `hash` and for whose value `same`
    // is true, or null.
    template <class Same>
    const int *find(std::size_t hash, const Same &same) const {
        if (slots_.empty()) {
            return nullptr;
        }
        const Slot &slot = slots_[place(tag(hash), same)];
        return slot.hash == 0 ? nullptr : &slot.value;
    }

    // The slot where the key whose hash is `hash` is looked for first, for
    // a caller to prefetch; null while there is none.
    const void *first_slot(std::size_t hash) const {
        return slots_.empty() ? nullptr : &slots_[tag(hash) & (slots_.size() - 1)];
    }

    // The key's value and false when it is there; else `value` and true,
    // after `added()`, which makes same(value) true for the key.
    template <class Same, class Added>
    std::pair<int, bool> add(std::size_t hash, int value, const Same &same, const Added &added) {
        if (used_ + 1 > slots_.size() / 10 * 7) {
            rehash(std::max<std::size_t>(slots_.size() * 2, 16));
        }
        const std::uint32_t h = tag(hash);
        Slot &slot = slots_[place(h, same)];
        if (slot.hash != 0) {
            return {slot.value, false};
        }
        added();
        slot.hash = h;
        slot.value = value;
        ++used_;
        return {value, true};
    }

  private:
    struct Slot {
        std::uint32_t hash = 0; // 0: empty
        int value = 0;
    };

    // The top bit set keeps a key's hash apart from an empty slot's; the
    // slots never reach 2^31, so it never takes part in a place.
    static std::uint32_t tag(std::size_t hash) {
        return static_cast<std::uint32_t>(hash) | 0x80000000u;
    }

    // The slot that holds the key, or the empty one where it would go.
    template <class Same>
    std::size_t place(std::uint32_t h, const Same &same) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &slot = slots_[i];
            if (slot.hash == 0 || (slot.hash == h && same(slot.value))) {
                return i;
            }
        }
    }

    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        const std::size_t mask = size - 1;
        for (const Slot &slot : old) {
            if (slot.hash != 0) {
                std::size_t i = slot.hash & mask;
                while (slots_[i].hash != 0) {
                    i = (i + 1) & mask;
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_; // a power of two of them, at most 70% used
    std::size_t used_ = 0;
};

// Names in any case -> an int: a HashIndex whose keys are names, which the
// caller's `key_of(value)` gives back.
class NameIndex {
  public:
    void reserve(std::size_t names) { index_.reserve(names); }

    // The value of `name` (any case), or null.
    template <class KeyOf>
    const int *find(std::string_view name, const KeyOf &key_of) const {
        return index_.find(name_hash(name), [&](int v) { return same_name(key_of(v), name); });
    }

    const void *first_slot(std::string_view name) const {
        return index_.first_slot(name_hash(name));
    }

    // The value of `name` (any case) and false when it is there; else
    // `value` and true, after `added()`, which makes key_of(value) the name.
    template <class KeyOf, class Added>
    std::pair<int, bool> add(std::string_view name, int value, const KeyOf &key_of,
                             const Added &added) {
        return index_.add(
            name_hash(name), value, [&](int v) { return same_name(key_of(v), name); }, added);
    }

  private:
    HashIndex index_;
};

// The key_of of a NameIndex of nodes: a node's name.
struct NodeKey {
    const std::vector<Node> *nodes;
    std::string_view operator()(int node) const {
        return (*nodes)[static_cast<std::size_t>(node)].name.view();
    }
};

// The key_of of a NameIndex into a list of names and lines.
struct NamedKey {
    const std::vector<std::pair<Name, int>> *named;
    std::string_view operator()(int i) const {
        return (*named)[static_cast<std::size_t>(i)].first.view();
    }
};

std::string read_file(const std::string &path);

class Parser {
  public:
    Parser(const std::string &file, const FileReader &read, const ParseOptions &options)
        : read_(read), options_(options),
          catalog_(options.models != nullptr ? *options.models : builtin_catalog_) {
        netlist_.file = file;
    }

    Netlist parse(const std::string &text) {
        Node ground;
        ground.name = names_->add("0");
        ground.driver = Node::Driver::Ground;
        netlist_.nodes.push_back(ground);
        node_index_.reserve(1);
        node_index_.add("0", 0, NodeKey{&netlist_.nodes}, [] {});
        top_.scope = &global_;
        // The top file's line ids are its line numbers; included files'
        // lines come after them.
        next_id_ =
            static_cast<int>(std::min<std::size_t>(std::count(text.begin(), text.end(), '\n'),
                                                   std::numeric_limits<int>::max() - 2)) +
            2;
        pass_ = 1;
        walk(text, 1, true, netlist_.file, nullptr);
        end_definitions();
        pass_ = 2;
        include_count_ = 0;
        // Most lines name an element and a node: the tables grow once. An
        // element's line takes a few dozen bytes, which bounds the guess
        // for a text of empty lines.
        const std::size_t guess =
            std::min<std::size_t>(static_cast<std::size_t>(next_id_), text.size() / 32);
        node_index_.reserve(guess);
        element_names_.reserve(guess);
        elements_named_.reserve(guess);
        netlist_.instances.reserve(std::min(instance_lines_, guess));
        netlist_.nodes.reserve(std::min(instance_lines_, guess) + 1);
        uses_.reserve(std::min(instance_lines_, guess)); // an instance uses its input
        walk(text, 1, true, netlist_.file, nullptr);
        finish();
        netlist_.number_lists = lists_;
        netlist_.names = names_;
        netlist_.instance_values = values_;
        return std::move(netlist_);
    }

  private:
    // Messages quote the netlist's words, which may hold control characters
    // (a NUL would cut the message short): those are written as \xNN.
    [[noreturn]] void fail(int line, const std::string &message) const {
        throw InputError(netlist_.where(line, printable(message)));
    }

    std::string mention(int line) const { return netlist_.line_name(line); }

    // Runs the statements of one file, each logical line (a line and its
    // continuations) as soon as it is complete, so that only one
    // statement's tokens are held at a time. Lines end at '\n'; a last line
    // may lack it. With `section`, only the statements of `.lib section` ...
    // `.endl` run; without, those of every section are skipped. True when
    // `section` was found.
    bool walk(std::string_view text, int first_id, bool title, const std::string &path,
              const std::string *section) {
        if (text.substr(0, 3) == "\xef\xbb\xbf") {
            text.remove_prefix(3); // a UTF-8 byte order mark
        }
        int number = 0;
        Statement tokens;
        bool started = false;  // a logical line is open for continuations
        bool skipping = false; // the open statement is only checked: first_pass_skips
        std::size_t count = 0; // the open statement's tokens
        int section_line = 0;  // the open .lib NAME, or 0
        bool found = false;    // `section` was seen
        bool wanted = section == nullptr;
        bool ended = false;
        auto run = [&](const Statement &t) {
            if (t.empty()) {
                return;
            }
            // Only commands start with '.': an element goes straight on.
            if (t[0].text[0] != '.') {
                if (!wanted) {
                    return;
                }
                pass_ == 1 ? define(t) : element_pass(t);
                return;
            }
            const std::string head = lower(t[0].text);
            if (head == ".lib" && t.size() == 2) {
                if (section_line != 0) {
                    fail(t[0].line, ".lib " + t[1].text + " inside the section opened at " +
                                        mention(section_line));
                }
                section_line = t[0].line;
                wanted = section != nullptr && lower(t[1].text) == *section;
                found = found || wanted;
                return;
            }
            if (head == ".endl") {
                if (section_line == 0) {
                    fail(t[0].line, ".endl without .lib");
                }
                section_line = 0;
                wanted = section == nullptr;
                return;
            }
            if (!wanted) {
                return;
            }
            if (head == ".end") {
                ended = true;
            } else if (head == ".include" || head == ".lib") {
                include(t, path);
            } else if (head == ".hdl") {
                if (pass_ == 1) {
                    hdl(t, path);
                }
            } else if (pass_ == 1) {
                define(t);
            } else {
                element_pass(t);
            }
        };
        for (std::size_t start = 0; start < text.size() && !ended;) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++number;
            const int id = first_id + number - 1;
            if (title && number == 1) {
                if (!line.empty() && line.back() == '\r') {
                    line.remove_suffix(1);
                }
                netlist_.title = std::string(line);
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
                split(line.substr(first + 1), id, first + 1, skipping ? nullptr : &tokens, count);
                continue;
            }
            if (started) {
                run(tokens);
            }
            tokens.clear();
            started = true;
            skipping = first_pass_skips(line[first]);
            if (skipping && (line[first] == 'x' || line[first] == 'X')) {
                ++instance_lines_;
            }
            count = 0;
            split(line.substr(first), id, first, skipping ? nullptr : &tokens, count);
        }
        if (title && number == 0) {
            fail(1, "empty netlist (the first line is the title)");
        }
        if (started && !ended) {
            run(tokens);
        }
        if (section_line != 0 && !ended) {
            fail(section_line, ".lib section without its .endl");
        }
        return found;
    }

    // Appends the line's tokens to `tokens`; with null `tokens`, only
    // checks the line and counts its tokens in `count`.
    void split(std::string_view line, int id, std::size_t column, Statement *tokens,
               std::size_t &count) const {
        if (tokens != nullptr) {
            count = tokens->size();
        }
        const std::string error = tokenize(line, id, column, tokens, count);
        if (!error.empty()) {
            fail(id, error);
        }
    }

    // Whether the first pass may only check the statement that starts with
    // byte `first` instead of reading its tokens: outside a subcircuit's
    // body and a .data table, the first pass reads only commands, and the
    // first word of a statement that starts with any other byte is no
    // command.
    bool first_pass_skips(char first) const {
        return pass_ == 1 && defining_.empty() && data_line_ == 0 &&
               std::string_view(".{';$").find(first) == std::string_view::npos;
    }

    // .include FILE | .lib FILE SECTION: the file's statements in place.
    void include(const Statement &t, const std::string &includer) {
        const bool lib = lower(t[0].text) == ".lib";
        const std::size_t count = lib ? 3 : 2;
        if (t.size() != count) {
            fail(t[0].line, lib ? "usage: .lib FILE SECTION" : "usage: .include FILE");
        }
        const std::string name = unquoted(t[1].text);
        const std::string path = beside(includer, name);
        const std::string section = lib ? lower(t[2].text) : std::string();
        const std::string key =
            std::filesystem::path(path).lexically_normal().string() + '\n' + section;
        if (std::find(including_.begin(), including_.end(), key) != including_.end()) {
            fail(t[0].line,
                 t[0].text + " " + name + ": the file is already being read (an include cycle)");
        }
        if (pass_ == 1) {
            std::string text;
            try {
                text = read_(path);
            } catch (const InputError &error) {
                fail(t[0].line, t[0].text + ": " + error.what());
            }
            const std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
            if (lines > static_cast<std::size_t>(std::numeric_limits<int>::max() - next_id_)) {
                fail(t[0].line, t[0].text + " " + name + ": more lines than this host numbers");
            }
            netlist_.included.push_back({path, next_id_, static_cast<int>(lines), t[0].line});
            next_id_ += static_cast<int>(lines);
            texts_.push_back(std::move(text));
        }
        const std::size_t index = include_count_++;
        including_.push_back(key);
        const bool found = walk(texts_[index], netlist_.included[index].first_line, false, path,
                                lib ? &section : nullptr);
        including_.pop_back();
        if (lib && !found) {
            fail(t[0].line, ".lib: no section '" + t[2].text + "' in " + name);
        }
    }

    // .hdl FILE: loads a model module; a relative path starts from the
    // folder of the file that holds the card.
    void hdl(const Statement &t, const std::string &includer) {
        if (t.size() != 2) {
            fail(t[0].line, "usage: .hdl \"FILE\"");
        }
        const std::string name = unquoted(t[1].text);
        const std::string path = beside(includer, name);
        try {
            catalog_.load(path, ".hdl " + path);
        } catch (const InputError &error) {
            std::string message = error.what();
            const std::string prefix = "tolvan: ";
            if (message.rfind(prefix, 0) == 0) {
                message = message.substr(prefix.size());
            }
            fail(t[0].line, message);
        }
    }

    // --- The first pass: definitions -------------------------------------

    void define(const Statement &t) {
        const std::string head = lower(t[0].text);
        if (data_line_ != 0 || head == ".data" || head == ".enddata") {
            if (head == ".data" && !defining_.empty()) {
                fail(t[0].line, ".data cannot be inside a subcircuit");
            }
            data_statement(t, false);
        } else if (head == ".subckt") {
            begin_subckt(t);
        } else if (head == ".ends") {
            end_subckt(t);
        } else if (head == ".model") {
            model(t);
        } else if (!defining_.empty()) {
            defining_.back().body.push_back(t);
        } else if (head == ".param") {
            param_card(t, global_, &global_order_);
        }
    }

    void end_definitions() {
        if (!defining_.empty()) {
            fail(defining_.back().line, ".subckt " + defining_.back().name + " has no .ends");
        }
        if (data_line_ != 0) {
            fail(data_line_, ".data without its .enddata");
        }
        // Every .hdl card has loaded its module: each card's model is known.
        for (const std::string &key : model_order_) {
            ModelDef &m = models_.at(key);
            m.descriptor = catalog_.loaded(m.type);
            if (m.descriptor == nullptr) {
                m.descriptor = catalog_.find(m.type);
            }
            if (m.descriptor == nullptr) {
                fail(m.type_line, ".model " + m.name + ": unknown type '" + m.type +
                                      "' (the loaded models: " + catalog_.names() + ")");
            }
        }
        apply_overrides();
        for (const std::string &name : global_order_) {
            param_value(global_.params.at(name), global_, name);
        }
    }

    // A parameter's value text: the tokens from `i` up to the next NAME=,
    // an expression without its braces.
    static std::string value_text(const Statement &t, std::size_t &i) {
        std::string text;
        const std::size_t first = i;
        while (i < t.size() && !(i + 1 < t.size() && is_equals(t[i + 1]))) {
            ++i;
        }
        if (i == first + 1 && t[first].expression) {
            return t[first].text;
        }
        for (std::size_t j = first; j < i; ++j) {
            text += (j == first ? "" : " ") +
                    (t[j].expression ? "(" + t[j].text + ")" : t[j].text.str());
        }
        return text;
    }

    static bool is_equals(const Token &t) {
        return !t.expression && t.text.size() == 1 && t.text[0] == '=';
    }

    // name=value ... from t[i]: each name (lower-case), its token and its
    // value's text.
    std::vector<Assignment> assignments(const Statement &t, std::size_t i,
                                        const std::string &what) const {
        std::vector<Assignment> out;
        while (i < t.size()) {
            const Token &name = t[i];
            if (i + 1 >= t.size() || !is_equals(t[i + 1])) {
                fail(name.line, what + ": expected name=value, found '" + name.text + "'");
            }
            if (!is_param_name(lower(name.text))) {
                fail(name.line, what + ": '" + name.text + "' is not a parameter name");
            }
            i += 2;
            const Site site = i < t.size() ? Site{t[i].line, t[i].column} : Site{};
            std::string text = value_text(t, i);
            if (text.empty()) {
                fail(name.line, what + ": missing value for " + name.text);
            }
            out.push_back({&name, std::move(text), site});
        }
        return out;
    }

    void add_param(Scope &scope, const Assignment &a, std::vector<std::string> *order) {
        const Token &name = *a.name;
        const std::string key = lower(name.text);
        Param p;
        p.text = a.text;
        p.line = name.line;
        p.site = a.site;
        const auto [it, added] = scope.params.emplace(key, p);
        if (!added) {
            fail(name.line, "parameter " + name.text + " is defined twice (first at " +
                                mention(it->second.line) + ")");
        }
        if (order != nullptr) {
            order->push_back(key);
        }
    }

    // .param name=value ...
    void param_card(const Statement &t, Scope &scope, std::vector<std::string> *order) {
        if (t.size() < 2) {
            fail(t[0].line, ".param needs name=value");
        }
        for (const Assignment &a : assignments(t, 1, ".param")) {
            add_param(scope, a, order);
        }
    }

    // .model NAME MODEL [(] K=... NUM=... DEN=... T=... [)]; the model is
    // found once every .hdl card has been read.
    void model(const Statement &t) {
        if (t.size() < 3) {
            fail(t[0].line, "usage: .model NAME KORVEL K=... NUM=... DEN=... T=...");
        }
        ModelDef m;
        m.name = t[1].text;
        m.line = t[0].line;
        m.type = t[2].text;
        m.type_line = t[2].line;
        std::size_t first = 3, last = t.size();
        if (first < last && t[first].text == "(" && !t[first].expression) {
            ++first;
            if (last > first && t[last - 1].text == ")" && !t[last - 1].expression) {
                --last;
            }
        }
        m.tokens.assign(t.begin() + static_cast<std::ptrdiff_t>(first),
                        t.begin() + static_cast<std::ptrdiff_t>(last));
        const std::string key = lower(m.name);
        const auto [it, added] = models_.emplace(key, m);
        if (!added) {
            fail(m.line, ".model " + m.name + " is defined twice (first at " +
                             mention(it->second.line) + ")");
        }
        model_order_.push_back(key);
    }

    // .subckt NAME port ... [params:] [p=default ...]
    void begin_subckt(const Statement &t) {
        if (t.size() < 2) {
            fail(t[0].line, "usage: .subckt NAME port ... [params: name=value ...]");
        }
        SubcktDef d;
        d.name = t[1].text;
        d.line = t[0].line;
        std::size_t i = 2;
        while (i < t.size() && lower(t[i].text) != "params:" &&
               !(i + 1 < t.size() && is_equals(t[i + 1]))) {
            check_node_name(t[i]);
            const std::string port = lower(t[i].text);
            if (port == "0" || port == "gnd") {
                fail(t[i].line, ".subckt " + d.name + ": a port cannot be ground");
            }
            if (std::find(d.ports.begin(), d.ports.end(), port) != d.ports.end()) {
                fail(t[i].line, ".subckt " + d.name + ": port " + t[i].text + " given twice");
            }
            d.ports.push_back(port);
            ++i;
        }
        if (i < t.size() && lower(t[i].text) == "params:") {
            ++i;
        }
        for (const Assignment &a : assignments(t, i, ".subckt " + d.name)) {
            const Token *name = a.name;
            const std::string key = lower(name->text);
            for (const auto &p : d.params) {
                if (p.first == key) {
                    fail(name->line,
                         ".subckt " + d.name + ": parameter " + name->text + " given twice");
                }
            }
            Param p;
            p.text = a.text;
            p.line = name->line;
            p.site = a.site;
            d.params.emplace_back(key, std::move(p));
        }
        defining_.push_back(std::move(d));
    }

    // .ends [NAME]
    void end_subckt(const Statement &t) {
        if (defining_.empty()) {
            fail(t[0].line, ".ends without .subckt");
        }
        SubcktDef d = std::move(defining_.back());
        defining_.pop_back();
        if (t.size() >= 2 && lower(t[1].text) != lower(d.name)) {
            fail(t[1].line, ".ends " + t[1].text + " does not close .subckt " + d.name + " (" +
                                mention(d.line) + ")");
        }
        const std::string key = lower(d.name);
        const auto found = subckts_.find(key);
        if (found != subckts_.end()) {
            fail(d.line, ".subckt " + d.name + " is defined twice (first at " +
                             mention(found->second.line) + ")");
        }
        subckts_.emplace(key, std::move(d));
    }

    // --- Parameters and values -------------------------------------------

    double param_value(Param &p, Scope &owner, const std::string &name) {
        if (p.evaluated) {
            return p.value;
        }
        if (p.busy) {
            fail(p.line, "parameter " + name + " depends on itself");
        }
        p.busy = true;
        const double value = evaluate(p.text, owner, p.line, p.site, "parameter " + name);
        p.busy = false;
        p.evaluated = true;
        p.value = value;
        return value;
    }

    double lookup(Scope &scope, std::string_view name, int line, const std::string &what) {
        const std::string key = lower(name);
        for (Scope *s = &scope; s != nullptr; s = s->parent) {
            const auto found = s->params.find(key);
            if (found != s->params.end()) {
                return param_value(found->second, *s, key);
            }
        }
        fail(line, "unknown parameter '" + std::string(name) + "' in " + what);
    }

    // The variates of the random calls in the text that starts at `site`,
    // evaluated in `scope`: each call is identified by where it is written
    // and by the instance it is expanded in, and draws only in a Monte Carlo
    // run.
    VariateSource variates(const Scope &scope, Site site) const {
        if (!options_.monte_carlo || options_.run == 0) {
            return {};
        }
        return [this, &scope, site](Variate kind, std::size_t position) {
            std::uint64_t call = 0xcbf29ce484222325u; // FNV-1a of the prefix
            for (char ch : scope.prefix) {
                call = (call ^ static_cast<unsigned char>(ch)) * 0x100000001b3u;
            }
            for (const std::uint64_t part :
                 {static_cast<std::uint64_t>(site.line), static_cast<std::uint64_t>(site.column),
                  static_cast<std::uint64_t>(position)}) {
                call = mix_bits(call ^ part);
            }
            return random_variate(options_.seed, options_.run, call, kind);
        };
    }

    // The value of a parameter's text or an expression field whose text
    // starts at `site`; `line` is the line messages name.
    double evaluate(const std::string &text, Scope &scope, int line, Site site,
                    const std::string &what) {
        if (parse_spice_number(text).status != SpiceNumber::Status::Malformed) {
            return number(Token{text, line}, what);
        }
        double value = 0.0;
        try {
            const std::string rewritten = rewrite_expression(
                text,
                [&](std::string_view name) {
                    return "(" + format_double(lookup(scope, name, line, what)) + ")";
                },
                [&](std::string_view) -> std::string {
                    fail(line, what + ": v() is only for B elements");
                },
                variates(scope, site));
            value = evaluate_constant(rewritten);
        } catch (const ExpressionError &error) {
            fail(line, "bad expression '" + text + "' for " + what + ": " + error.what());
        }
        if (!std::isfinite(value)) {
            fail(line, "expression '" + text + "' for " + what + " is not a finite number (" +
                           format_brief(value) + ")");
        }
        return value;
    }

    double number(const Token &token, const std::string &what) const {
        const SpiceNumber number = parse_spice_number(token.text);
        if (number.status == SpiceNumber::Status::Malformed) {
            fail(token.line, "malformed number '" + token.text + "' for " + what);
        }
        if (number.status == SpiceNumber::Status::OutOfRange) {
            fail(token.line,
                 "number '" + token.text + "' for " + what + " is out of range (beyond 1.8e308)");
        }
        return number.value;
    }

    // A numeric field: a number, or an expression in the context's scope.
    double value(const Token &token, const std::string &what, const Context &c) {
        return token.expression
                   ? evaluate(token.text, *c.scope, token.line, {token.line, token.column}, what)
                   : number(token, what);
    }

    // The value at tokens[i], which must be there.
    double value_at(const Statement &tokens, std::size_t i, const std::string &what,
                    const Context &c) {
        if (i >= tokens.size()) {
            fail(tokens.back().line, "missing number for " + what);
        }
        return value(tokens[i], what, c);
    }

    // A value: a number, an expression, or a token written as a number whose
    // value is out of range (so that the error says so instead of taking
    // it for a keyword).
    static bool is_value(const Statement &tokens, std::size_t i) {
        return i < tokens.size() &&
               (tokens[i].expression ||
                parse_spice_number(tokens[i].text).status != SpiceNumber::Status::Malformed);
    }

    // --- Nodes and names ---------------------------------------------------

    // Node names become CSV column names and appear in messages: a quote,
    // a separator, a control character or a syntax token would break them.
    void check_node_name(const Token &token) const {
        const std::string &name = token.text;
        if (is_separator(token) || token.expression) {
            fail(token.line, "expected a node name, found '" + name + "'");
        }
        for (char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                fail(token.line, "node name '" + name + "' cannot contain the control character " +
                                     std::string(1, c));
            }
            if (c == '"') {
                fail(token.line, "node name '" + name + "' cannot contain '\"'");
            }
        }
    }

    static bool is_ground(const Token &token) {
        return !token.expression && (token.text == "0" || lower_equals(token.text, "gnd"));
    }

    int node(const Token &token) {
        const std::string_view name = token.text;
        if (lower_equals(name, "gnd")) {
            return 0;
        }
        // A chain of elements names each node twice in a row, as one line's
        // output and the next line's input.
        if (same_name(name, netlist_.nodes[static_cast<std::size_t>(last_node_)].name.view())) {
            return last_node_;
        }
        // One lookup finds the node or makes room for it (a bad name ends
        // the reading, table and all).
        const int found =
            node_index_
                .add(name, static_cast<int>(netlist_.nodes.size()), NodeKey{&netlist_.nodes},
                     [&] {
                         check_node_name(token);
                         Node node;
                         node.name = names_->add(name);
                         node.first_line = token.line;
                         netlist_.nodes.push_back(node);
                     })
                .first;
        last_node_ = found;
        return found;
    }

    // A node as a statement in context `c` names it: ground, a port of the
    // subcircuit, or a node of its own, `prefix` + name.
    int node_in(const Token &token, const Context &c) {
        if (is_ground(token)) {
            return 0;
        }
        if (c.top()) {
            return node(token);
        }
        check_node_name(token);
        const auto port = c.ports->find(lower(token.text));
        if (port != c.ports->end()) {
            return port->second;
        }
        return node(Token{c.prefix + token.text, token.line});
    }

    void drive(int node_id, Node::Driver driver, int index, const std::string &name, int line) {
        Node &n = netlist_.nodes[static_cast<std::size_t>(node_id)];
        if (n.driver == Node::Driver::Ground) {
            fail(line, name + ": node 0 is ground and cannot be driven");
        }
        if (n.driver != Node::Driver::None) {
            const std::size_t other = static_cast<std::size_t>(n.driver_index);
            std::string other_name;
            int other_line = 0;
            if (n.driver == Node::Driver::Source) {
                other_name = netlist_.sources[other].name;
                other_line = netlist_.sources[other].line;
            } else if (n.driver == Node::Driver::Instance) {
                other_name = netlist_.instances[other].name;
                other_line = netlist_.instances[other].line;
            } else {
                other_name = netlist_.elements[other].name;
                other_line = netlist_.elements[other].line;
            }
            fail(line, "node '" + n.name + "' has two drivers: " + other_name + " (" +
                           mention(other_line) + ") and " + name);
        }
        // A node holds its driver's index in 29 bits.
        if (index >= (1 << 28)) {
            fail(line, name + ": more than " + std::to_string((1 << 28) - 1) +
                           " sources, instances or elements of one kind");
        }
        n.driver = driver;
        n.driver_index = index;
    }

    void use(int node_id, int line) { uses_.push_back({node_id, line}); }

    void unique_name(const std::string &name, int line) {
        const auto [first, added] = element_names_.add(
            name, static_cast<int>(elements_named_.size()), NamedKey{&elements_named_},
            [&] { elements_named_.emplace_back(element_keys_.add(name), line); });
        if (!added) {
            fail(line, "element " + name + " is defined twice (first at " +
                           mention(elements_named_[static_cast<std::size_t>(first)].second) + ")");
        }
    }

    // --- The second pass: elements and commands ---------------------------

    void element_pass(const Statement &t) {
        if (data_line_ == 0 && depth_ == 0 && t[0].text[0] != '.') {
            statement(t, top_);
            return;
        }
        const std::string head = lower(t[0].text);
        if (data_line_ != 0 || head == ".data" || head == ".enddata") {
            data_statement(t, true);
        } else if (head == ".subckt") {
            ++depth_;
        } else if (head == ".ends") {
            --depth_;
        } else if (depth_ == 0 && head != ".param" && head != ".model") {
            statement(t, top_);
        }
    }

    void statement(const Statement &t, Context &c) {
        const char first = t[0].text[0];
        if (first == 'v' || first == 'V') {
            source(t, c);
        } else if (first == 'x' || first == 'X') {
            instance(t, c);
        } else if (first == 'e' || first == 'E') {
            gain_element(t, c);
        } else if (first == 'b' || first == 'B') {
            behavioural(t, c);
        } else if (first == '.') {
            const std::string head = lower(t[0].text);
            const bool known = head == ".op" || head == ".tran" || head == ".ac" ||
                               head == ".print" || head == ".options" || head == ".option" ||
                               head == ".ic" || head == ".step" || head == ".mc" ||
                               head == ".meas" || head == ".measure";
            if (!known) {
                fail(t[0].line, "unknown command '" + t[0].text + "'");
            }
            if (!c.top()) {
                fail(t[0].line, t[0].text + " cannot be inside a subcircuit");
            }
            if (head == ".op") {
                op(t);
            } else if (head == ".tran") {
                tran(t, c);
            } else if (head == ".ac") {
                ac(t, c);
            } else if (head == ".print") {
                print(t);
            } else if (head == ".ic") {
                ic(t, c);
            } else if (head == ".step") {
                step(t, c);
            } else if (head == ".mc") {
                monte_carlo(t, c);
            } else if (head == ".meas" || head == ".measure") {
                measure(t);
            } else {
                options(t, c);
            }
        } else {
            fail(t[0].line, "unknown element '" + t[0].text +
                                "' (this host knows V sources, E and B elements and X instances)");
        }
    }

    // Vname node 0 [[DC] v | DC=v] [AC mag [phase]] [STEP ... | SIN(...) |
    // PULSE(...) | PWL(...)]
    void source(const Statement &all, const Context &c) {
        Statement tokens;
        for (const Token &t : all) {
            if (t.expression || (t.text != "(" && t.text != ")" && t.text != ",")) {
                tokens.push_back(t);
            }
        }
        SourceCard s;
        s.name = c.prefix + tokens[0].text;
        s.line = tokens[0].line;
        unique_name(s.name, s.line);
        if (tokens.size() < 3) {
            fail(s.line, s.name + ": expected 'Vname node 0 ...'");
        }
        if (!is_ground(tokens[2])) {
            fail(tokens[2].line,
                 s.name + ": the second node of a source must be 0, not '" + tokens[2].text + "'");
        }
        s.node = node_in(tokens[1], c);
        std::size_t i = 3;
        if (is_value(tokens, i)) {
            s.dc = value(tokens[i++], s.name + " DC", c);
            s.has_dc = true;
        }
        bool has_ac = false;
        auto skip_equals = [&] {
            if (i < tokens.size() && is_equals(tokens[i])) {
                ++i;
            }
        };
        while (i < tokens.size()) {
            const std::string key = tokens[i].expression ? "" : lower(tokens[i].text);
            const int line = tokens[i].line;
            ++i;
            if (key == "dc") {
                if (s.has_dc) {
                    fail(line, s.name + ": DC given twice");
                }
                skip_equals();
                s.dc = value_at(tokens, i++, s.name + " DC", c);
                s.has_dc = true;
            } else if (key == "ac") {
                if (has_ac) {
                    fail(line, s.name + ": AC given twice");
                }
                has_ac = true;
                skip_equals();
                s.ac_magnitude = value_at(tokens, i++, s.name + " AC", c);
                if (is_value(tokens, i)) {
                    s.ac_phase_deg = value(tokens[i++], s.name + " AC phase", c);
                }
            } else if (key == "step" || key == "sin" || key == "pulse" || key == "pwl") {
                if (s.wave.kind != Waveform::Kind::None) {
                    fail(line, s.name + ": more than one waveform");
                }
                waveform(tokens, i, key, s, c);
            } else {
                fail(line, s.name + ": unknown source parameter '" + tokens[i - 1].text + "'");
            }
        }
        const int index = static_cast<int>(netlist_.sources.size());
        drive(s.node, Node::Driver::Source, index, s.name, s.line);
        netlist_.sources.push_back(s);
    }

    // The waveform's values from tokens[i]: the required ones, then as many
    // of the optional ones as are given; the others are NaN.
    void waveform(const Statement &tokens, std::size_t &i, const std::string &key, SourceCard &s,
                  const Context &c) {
        struct Shape {
            const char *key;
            Waveform::Kind kind;
            std::size_t required;
            std::vector<const char *> names;
        };
        static const Shape shapes[] = {
            {"step", Waveform::Kind::Step, 3, {"v0", "v1", "tdelay"}},
            {"sin", Waveform::Kind::Sin, 2, {"vo", "va", "freq", "td", "theta", "phase"}},
            {"pulse", Waveform::Kind::Pulse, 2, {"v1", "v2", "td", "tr", "tf", "pw", "per"}},
        };
        const std::string wave = tokens[i - 1].text;
        const int line = tokens[i - 1].line;
        if (key == "pwl") {
            s.wave.kind = Waveform::Kind::Pwl;
            while (is_value(tokens, i)) {
                const std::size_t k = s.wave.args.size();
                const std::string what =
                    s.name + " PWL " + (k % 2 == 0 ? "t" : "v") + std::to_string(k / 2 + 1);
                s.wave.args.push_back(value(tokens[i++], what, c));
            }
            const std::vector<double> &a = s.wave.args;
            if (a.empty() || a.size() % 2 != 0) {
                fail(line, s.name + ": PWL takes pairs of time and value");
            }
            for (std::size_t k = 2; k < a.size(); k += 2) {
                if (a[k] < a[k - 2]) {
                    fail(line, s.name + ": PWL times must not decrease (t" +
                                   std::to_string(k / 2 + 1) + " = " + format_brief(a[k]) +
                                   " after " + format_brief(a[k - 2]) + ")");
                }
            }
            return;
        }
        const Shape &shape = *std::find_if(std::begin(shapes), std::end(shapes),
                                           [&](const Shape &sh) { return key == sh.key; });
        s.wave.kind = shape.kind;
        for (std::size_t a = 0; a < shape.names.size(); ++a) {
            const std::string what = s.name + " " + wave + " " + shape.names[a];
            if (a < shape.required) {
                s.wave.args.push_back(value_at(tokens, i++, what, c));
            } else if (is_value(tokens, i)) {
                s.wave.args.push_back(value(tokens[i++], what, c));
            } else {
                s.wave.args.push_back(std::numeric_limits<double>::quiet_NaN());
            }
        }
    }

    // The numbers of a list from tokens[i] into `values` (emptied first);
    // `what()` names the list in messages, made only for one.
    template <class What>
    void value_list(const Statement &tokens, std::size_t &i, const What &what, const Context &c,
                    std::vector<double> &values) {
        values.clear();
        bool want_value = true;
        while (i < tokens.size()) {
            const Token &t = tokens[i];
            if (!t.expression && t.text.size() == 1 && t.text[0] == ',') {
                if (want_value) {
                    fail(t.line, "missing number in " + what());
                }
                want_value = true;
                ++i;
                continue;
            }
            if (!want_value) {
                break;
            }
            // A parameter name (followed by '=') ends the list.
            if (i + 1 < tokens.size() && is_equals(tokens[i + 1])) {
                break;
            }
            const SpiceNumber number = t.expression ? SpiceNumber{} : parse_spice_number(t.text);
            values.push_back(number.ok() ? number.value : value(t, what(), c));
            want_value = false;
            ++i;
        }
        if (want_value && !values.empty()) {
            fail(tokens[i - 1].line, "missing number at the end of " + what());
        }
    }

    // The generic of `d` named `name` (any case), or -1.
    static int generic_named(const ModelDescriptor &d, std::string_view name) {
        for (std::size_t g = 0; g < d.generics.size(); ++g) {
            if (same_name(d.generics[g].name, name)) {
                return static_cast<int>(g);
            }
        }
        return -1;
    }

    // A model's parameters from tokens[i] (KORVEL's K=k NUM=n0,n1,...
    // DEN=d0,d1,... T=period), each at most once; `owner` names the
    // instance or card in messages. Into `v`, whose room is used again.
    void model_values(const ModelDescriptor &d, const Statement &tokens, std::size_t i,
                      const std::string &owner, const Context &c, ModelValues &v) {
        v.clear(d.generics.size());
        std::vector<double> &values = list_scratch_;
        while (i < tokens.size()) {
            const Token &name = tokens[i];
            if (i + 1 >= tokens.size() || !is_equals(tokens[i + 1])) {
                fail(name.line, owner + ": expected NAME=value, found '" + name.text + "'");
            }
            i += 2;
            std::optional<double> *scalar = nullptr;
            std::optional<NumberList> *list = nullptr;
            if (same_name(d.numerator, name.text)) {
                list = &v.num;
            } else if (same_name(d.denominator, name.text)) {
                list = &v.den;
            } else if (same_name(d.period, name.text)) {
                scalar = &v.period;
            } else if (const int g = generic_named(d, name.text); g >= 0) {
                scalar = &v.generics[static_cast<std::size_t>(g)];
            } else {
                fail(name.line, owner + ": unknown parameter '" + name.text + "'");
            }
            if (scalar != nullptr ? scalar->has_value() : list->has_value()) {
                fail(name.line, owner + ": parameter " + name.text + " given twice");
            }
            const auto what = [&] { return owner + " " + name.text; };
            value_list(tokens, i, what, c, values);
            const int line = tokens[i - 1].line;
            if (list != nullptr) {
                if (values.empty()) {
                    fail(line, what() + " is empty");
                }
                *list = keep(values);
                continue;
            }
            if (values.size() != 1) {
                fail(line, values.empty() ? "missing number for " + what()
                                          : what() + " takes one number");
            }
            *scalar = values[0];
        }
    }

    // Where `d` is in the netlist's models, added at its first use.
    int model_slot(const ModelDescriptor *d) {
        const auto [it, added] = model_slot_.emplace(d, static_cast<int>(netlist_.models.size()));
        if (added) {
            netlist_.models.push_back(*d);
        }
        return it->second;
    }

    // Xname in out MODEL [K=k] [NUM=...] [DEN=...] [T=period], or
    // Xname node ... SUBCKT [params:] [p=v ...]. MODEL is a loaded module's
    // name, a .model card, or a module on the search path.
    void instance(const Statement &tokens, Context &c) {
        // The name's and the nodes' slots, far apart in a large netlist's
        // tables, load together instead of one after another.
        // (GCC drops a prefetch made in a function of its own, which it
        // takes for pure.)
#if defined(__GNUC__)
        if (c.top() && tokens.size() >= 3) {
            __builtin_prefetch(element_names_.first_slot(tokens[0].text));
            __builtin_prefetch(node_index_.first_slot(tokens[1].text));
            __builtin_prefetch(node_index_.first_slot(tokens[2].text));
        }
#endif
        const std::string name = c.prefix + tokens[0].text;
        const int line = tokens[0].line;
        unique_name(name, line);
        // The model or subcircuit is the last word before the first NAME=.
        std::size_t m = 1;
        while (m < tokens.size() && !lower_equals(tokens[m].text, "params:") &&
               !(m + 1 < tokens.size() && is_equals(tokens[m + 1]))) {
            ++m;
        }
        if (m >= 2 && !subckts_.empty()) {
            const auto sub = subckts_.find(lower(tokens[m - 1].text));
            if (sub != subckts_.end()) {
                expand(tokens, m, sub->second, c);
                return;
            }
        }
        if (tokens.size() < 4) {
            fail(line, name + ": expected 'Xname in out KORVEL K=... NUM=... DEN=... T=...'");
        }
        const Token &target = tokens[m - 1];
        const std::string model_key = lower(target.text);
        // A module, once loaded, stays: consecutive lines of one model ask
        // the catalog once.
        const ModelDescriptor *d =
            model_key == last_model_key_ ? last_model_ : catalog_.loaded(model_key);
        if (d != nullptr) {
            last_model_key_ = model_key;
            last_model_ = d;
        }
        ModelValues &v = instance_values_;
        v.clear(0);
        if (d == nullptr) {
            const auto found = models_.find(model_key);
            if (found != models_.end()) {
                ModelDef &card = found->second;
                d = card.descriptor;
                if (!card.values) {
                    model_values(*d, card.tokens, 0, card.name, top_, card.values.emplace());
                    for (const auto &[param, value] : card.overrides) {
                        const int g = generic_index(*d, param);
                        (g >= 0 ? card.values->generics[static_cast<std::size_t>(g)]
                                : card.values->period) = value;
                    }
                }
                v = *card.values;
            } else {
                d = catalog_.find(model_key);
            }
        }
        if (d == nullptr) {
            fail(target.line, name + ": unknown model or subcircuit '" + target.text +
                                  "' (the loaded models: " + catalog_.names() + ")");
        }
        if (m != 4) {
            fail(line, name + ": a " + target.text + " instance has two nodes, in and out");
        }
        InstanceCard x;
        x.name = names_->add(name);
        x.line = line;
        x.input_node = node_in(tokens[1], c);
        x.output_node = node_in(tokens[2], c);
        ModelValues &own = own_values_;
        model_values(*d, tokens, 4, name, c, own);
        v.generics.resize(d->generics.size());
        for (std::size_t g = 0; g < own.generics.size(); ++g) {
            if (own.generics[g]) {
                v.generics[g] = own.generics[g];
            }
        }
        if (own.num) {
            v.num = own.num;
        }
        if (own.den) {
            v.den = own.den;
        }
        if (own.period) {
            v.period = own.period;
        }
        if (!v.num || !v.den || !v.period) {
            const std::string &missing = !v.num   ? d->numerator
                                         : !v.den ? d->denominator
                                                  : d->period;
            fail(line, name + ": missing parameter " + missing);
        }
        std::vector<double> &generics = generics_scratch_;
        generics.clear();
        for (std::size_t g = 0; g < v.generics.size(); ++g) {
            generics.push_back(v.generics[g].value_or(d->generics[g].default_value));
        }
        InstanceValues values;
        values.generics = keep(generics);
        values.gain = values.generics.empty() ? 1.0 : values.generics[0];
        x.model = model_slot(d);
        values.num = *v.num;
        values.den = *v.den;
        values.period = *v.period;
        if (values.den[0] == 0.0) {
            fail(line, name + ": " + d->denominator + "'s first coefficient d0 must not be 0");
        }
        if (!(values.period > 0.0)) {
            fail(line, name + ": " + d->period + " must be > 0");
        }
        x.values = &keep(values);
        const int index = static_cast<int>(netlist_.instances.size());
        use(x.input_node, line);
        drive(x.output_node, Node::Driver::Instance, index, name, line);
        netlist_.instances.push_back(std::move(x));
    }

    // The netlist's one copy of `values`: lists equal bit for bit (signs of
    // zero and NaN payloads included) are stored once.
    NumberList keep(const std::vector<double> &values) {
        // Alike lines repeat the lists they kept last: those are compared
        // first, without the lookup.
        const std::size_t bytes = values.size() * sizeof(double);
        for (const std::vector<double> *recent : recent_lists_) {
            if (recent != nullptr && recent->size() == values.size() &&
                (bytes == 0 || std::memcmp(recent->data(), values.data(), bytes) == 0)) {
                return NumberList(*recent);
            }
        }
        const std::string_view key(reinterpret_cast<const char *>(values.data()), bytes);
        const int found =
            kept_lists_
                .add(
                    std::hash<std::string_view>{}(key), static_cast<int>(lists_->size()),
                    [&](int i) {
                        const std::vector<double> &list = (*lists_)[static_cast<std::size_t>(i)];
                        return list.size() == values.size() &&
                               (bytes == 0 || std::memcmp(list.data(), values.data(), bytes) == 0);
                    },
                    [&] { lists_->push_back(values); })
                .first;
        const std::vector<double> *list = &(*lists_)[static_cast<std::size_t>(found)];
        std::rotate(recent_lists_.rbegin(), recent_lists_.rbegin() + 1, recent_lists_.rend());
        recent_lists_[0] = list;
        return NumberList(*list);
    }

    // The netlist's one copy of `values`, whose lists are kept already:
    // equal lists are the same list, and the period is compared bit for bit.
    const InstanceValues &keep(const InstanceValues &values) {
        const std::uint64_t period = std::bit_cast<std::uint64_t>(values.period);
        std::uint64_t hash = period;
        for (const NumberList *list : {&values.generics, &values.num, &values.den}) {
            hash = mix_bits(hash ^ reinterpret_cast<std::uintptr_t>(&list->values()));
        }
        const auto same = [&](int i) {
            const InstanceValues &v = (*values_)[static_cast<std::size_t>(i)];
            return &v.generics.values() == &values.generics.values() &&
                   &v.num.values() == &values.num.values() &&
                   &v.den.values() == &values.den.values() &&
                   std::bit_cast<std::uint64_t>(v.period) == period;
        };
        const int found =
            kept_values_
                .add(static_cast<std::size_t>(hash), static_cast<int>(values_->size()), same,
                     [&] { values_->push_back(values); })
                .first;
        return (*values_)[static_cast<std::size_t>(found)];
    }

    // A subcircuit instance: the definition's statements with its ports as
    // the instance's nodes, its own nodes and elements named after the
    // instance, and its parameters (the instance's values, else the
    // defaults) shadowing the outer ones.
    void expand(const Statement &tokens, std::size_t m, const SubcktDef &def, Context &c) {
        const std::string name = c.prefix + tokens[0].text;
        const int line = tokens[0].line;
        const std::size_t nodes = m - 2;
        if (nodes != def.ports.size()) {
            fail(line, name + ": subcircuit " + def.name + " has " +
                           std::to_string(def.ports.size()) + " ports, given " +
                           std::to_string(nodes) + " nodes");
        }
        const std::string key = lower(def.name);
        if (std::find(c.expanding.begin(), c.expanding.end(), key) != c.expanding.end()) {
            fail(line, name + ": subcircuit " + def.name + " contains itself");
        }
        Scope scope;
        scope.parent = c.scope;
        scope.prefix = lower(name) + ".";
        for (const auto &[param, p] : def.params) {
            scope.params.emplace(param, p);
        }
        std::size_t i = m;
        if (i < tokens.size() && lower(tokens[i].text) == "params:") {
            ++i;
        }
        std::unordered_set<std::string> given;
        for (const Assignment &a : assignments(tokens, i, name)) {
            const Token *param = a.name;
            const std::string k = lower(param->text);
            const auto found = scope.params.find(k);
            if (found == scope.params.end()) {
                fail(param->line,
                     name + ": subcircuit " + def.name + " has no parameter '" + param->text + "'");
            }
            if (!given.insert(k).second) {
                fail(param->line, name + ": parameter " + param->text + " given twice");
            }
            Param p;
            p.line = param->line;
            p.value = evaluate(a.text, *c.scope, param->line, a.site, name + " " + param->text);
            p.evaluated = true;
            found->second = p;
        }
        std::unordered_map<std::string, int> ports;
        for (std::size_t k = 0; k < nodes; ++k) {
            ports.emplace(def.ports[k], node_in(tokens[1 + k], c));
        }
        for (const Statement &s : def.body) {
            if (lower(s[0].text) == ".param") {
                param_card(s, scope, nullptr);
            }
        }
        Context inner;
        inner.prefix = name + ".";
        inner.ports = &ports;
        inner.scope = &scope;
        inner.expanding = c.expanding;
        inner.expanding.push_back(key);
        for (const Statement &s : def.body) {
            if (lower(s[0].text) != ".param") {
                statement(s, inner);
            }
        }
    }

    // Ename out 0 inp inn gain
    void gain_element(const Statement &tokens, const Context &c) {
        ElementCard e;
        e.kind = ElementCard::Kind::Gain;
        e.name = c.prefix + tokens[0].text;
        e.line = tokens[0].line;
        unique_name(e.name, e.line);
        if (tokens.size() != 6) {
            fail(e.line, e.name + ": expected 'Ename out 0 inp inn gain'");
        }
        if (!is_ground(tokens[2])) {
            fail(tokens[2].line, e.name + ": the second node of an E element must be 0, not '" +
                                     tokens[2].text + "'");
        }
        e.output_node = node_in(tokens[1], c);
        e.inputs = {node_in(tokens[3], c), node_in(tokens[4], c)};
        e.gain = value(tokens[5], e.name + " gain", c);
        add_element(std::move(e));
    }

    // Bname out 0 V=expression, where the expression reads v(node), time
    // and parameters.
    void behavioural(const Statement &tokens, const Context &c) {
        ElementCard b;
        b.kind = ElementCard::Kind::Behavioural;
        b.name = c.prefix + tokens[0].text;
        b.line = tokens[0].line;
        unique_name(b.name, b.line);
        if (tokens.size() < 6 || !is_equals(tokens[4]) ||
            (lower(tokens[3].text) != "v" && lower(tokens[3].text) != "i")) {
            fail(b.line, b.name + ": expected 'Bname out 0 V={expression}'");
        }
        if (lower(tokens[3].text) == "i") {
            fail(tokens[3].line, b.name + ": this host has no currents: use V=");
        }
        if (!is_ground(tokens[2])) {
            fail(tokens[2].line, b.name + ": the second node of a B element must be 0, not '" +
                                     tokens[2].text + "'");
        }
        b.output_node = node_in(tokens[1], c);
        std::size_t i = 5;
        std::string text;
        if (tokens.size() == 6 && tokens[5].expression) {
            text = tokens[5].text;
        } else {
            for (; i < tokens.size(); ++i) {
                text += (i == 5 ? "" : " ") +
                        (tokens[i].expression ? "(" + tokens[i].text + ")" : tokens[i].text.str());
            }
        }
        const std::string what = b.name + " V";
        try {
            b.expression = rewrite_expression(
                text,
                [&](std::string_view name) -> std::string {
                    if (name == "time") {
                        return "time";
                    }
                    return "(" + format_double(lookup(*c.scope, name, b.line, what)) + ")";
                },
                [&](std::string_view node_name) {
                    const int id = node_in(Token{std::string(node_name), b.line}, c);
                    const auto found = std::find(b.inputs.begin(), b.inputs.end(), id);
                    const std::size_t k = static_cast<std::size_t>(found - b.inputs.begin());
                    if (found == b.inputs.end()) {
                        b.inputs.push_back(id);
                    }
                    return "__v" + std::to_string(k);
                },
                variates(*c.scope, {tokens[5].line, tokens[5].column}));
            CompiledExpression(b.expression, b.inputs.size());
        } catch (const ExpressionError &error) {
            fail(b.line, "bad expression '" + text + "' for " + what + ": " + error.what());
        }
        add_element(std::move(b));
    }

    void add_element(ElementCard e) {
        const int index = static_cast<int>(netlist_.elements.size());
        for (int input : e.inputs) {
            use(input, e.line);
        }
        drive(e.output_node, Node::Driver::Element, index, e.name, e.line);
        netlist_.elements.push_back(std::move(e));
    }

    void add_analysis(AnalysisCard a, const std::string &name) {
        for (const AnalysisCard &b : netlist_.analyses) {
            if (b.kind == a.kind) {
                fail(a.line, name + " given twice (first at " + mention(b.line) + ")");
            }
        }
        netlist_.analyses.push_back(a);
    }

    void expect_count(const Statement &tokens, std::size_t count, const std::string &usage) const {
        if (tokens.size() < count) {
            fail(tokens.back().line, "missing number: usage " + usage);
        }
        if (tokens.size() > count) {
            fail(tokens[count].line, "unexpected '" + tokens[count].text + "': usage " + usage);
        }
    }

    void op(const Statement &tokens) {
        expect_count(tokens, 1, ".op");
        AnalysisCard a;
        a.kind = AnalysisCard::Kind::Op;
        a.line = tokens[0].line;
        add_analysis(a, ".op");
    }

    // .tran tstep tstop [tstart [tmax]] [uic]
    void tran(const Statement &all, const Context &c) {
        Statement tokens = all;
        AnalysisCard a;
        a.kind = AnalysisCard::Kind::Tran;
        a.line = tokens[0].line;
        if (tokens.size() > 1 && !tokens.back().expression && lower(tokens.back().text) == "uic") {
            a.uic = true;
            tokens.pop_back();
        }
        const std::string usage = ".tran tstep tstop [tstart [tmax]] [uic]";
        if (tokens.size() < 3) {
            fail(tokens.back().line, "missing number: usage " + usage);
        }
        if (tokens.size() > 5) {
            fail(tokens[5].line, "unexpected '" + tokens[5].text + "': usage " + usage);
        }
        a.tstep = value(tokens[1], ".tran tstep", c);
        a.tstop = value(tokens[2], ".tran tstop", c);
        if (!(a.tstep > 0.0)) {
            fail(tokens[1].line, ".tran: tstep must be > 0");
        }
        if (!(a.tstop >= a.tstep)) {
            fail(tokens[2].line, ".tran: tstop must be at least tstep");
        }
        if (tokens.size() > 3) {
            a.tstart = value(tokens[3], ".tran tstart", c);
            if (!(a.tstart >= 0.0 && a.tstart < a.tstop)) {
                fail(tokens[3].line, ".tran: tstart must be >= 0 and below tstop");
            }
        }
        if (tokens.size() > 4) {
            a.tmax = value(tokens[4], ".tran tmax", c);
            if (!(a.tmax > 0.0)) {
                fail(tokens[4].line, ".tran: tmax must be > 0");
            }
        }
        add_analysis(a, ".tran");
    }

    // .ac dec|oct|lin points fstart fstop, or .ac list f1 f2 ...
    void ac(const Statement &tokens, const Context &c) {
        AnalysisCard a;
        a.kind = AnalysisCard::Kind::Ac;
        a.line = tokens[0].line;
        const std::string usage = ".ac dec|oct|lin points fstart fstop";
        const std::string sweep = tokens.size() > 1 ? lower(tokens[1].text) : "";
        if (sweep == "list") {
            a.sweep = AnalysisCard::Sweep::List;
            if (tokens.size() < 3) {
                fail(tokens.back().line, "missing number: usage .ac list f1 f2 ...");
            }
            for (std::size_t i = 2; i < tokens.size(); ++i) {
                if (!tokens[i].expression && tokens[i].text == ",") {
                    continue;
                }
                const double f = value(tokens[i], ".ac frequency", c);
                if (f < 0.0) {
                    fail(tokens[i].line, ".ac: a frequency must not be negative");
                }
                a.list.push_back(f);
            }
            add_analysis(a, ".ac");
            return;
        }
        expect_count(tokens, 5, usage);
        if (sweep != "dec" && sweep != "lin" && sweep != "oct") {
            fail(tokens[1].line,
                 ".ac: expected dec, oct, lin or list, found '" + tokens[1].text + "'");
        }
        a.sweep = sweep == "dec"   ? AnalysisCard::Sweep::Dec
                  : sweep == "oct" ? AnalysisCard::Sweep::Oct
                                   : AnalysisCard::Sweep::Lin;
        a.decade = sweep == "dec";
        const double points = value(tokens[2], ".ac points", c);
        if (!(points >= 1.0) || points != std::floor(points) || points > 1e7) {
            fail(tokens[2].line, ".ac: points must be a whole number >= 1");
        }
        a.points = static_cast<int>(points);
        a.fstart = value(tokens[3], ".ac fstart", c);
        a.fstop = value(tokens[4], ".ac fstop", c);
        if (sweep != "lin" && !(a.fstart > 0.0)) {
            fail(tokens[3].line, ".ac: fstart must be > 0 for a" +
                                     std::string(sweep == "oct" ? "n " : " ") + sweep + " sweep");
        }
        if (a.fstart < 0.0) {
            fail(tokens[3].line, ".ac: fstart must not be negative");
        }
        if (!(a.fstart < a.fstop) && !(a.points == 1 && a.fstart == a.fstop)) {
            fail(tokens[3].line, ".ac: fstart must be below fstop");
        }
        add_analysis(a, ".ac");
    }

    // .print [tran|ac|op|dc] item ..., an item node, v(node) or (ac) vm vp
    // vdb vr vi(node). An analysis word with nothing after it is a node of
    // that name; dc names no analysis of this host and applies to all.
    void print(const Statement &tokens) {
        std::size_t i = 1;
        int kind = -1;
        if (i + 1 < tokens.size()) {
            const std::string word = lower(tokens[i].text);
            if (word == "tran" || word == "ac" || word == "op" || word == "dc") {
                ++i;
                kind = word == "op" ? 0 : word == "tran" ? 1 : word == "ac" ? 2 : -1;
            }
        }
        if (i >= tokens.size()) {
            fail(tokens[0].line, ".print needs at least one node");
        }
        static const std::pair<const char *, PrintItem::Form> forms[] = {
            {"v", PrintItem::Form::V},     {"vm", PrintItem::Form::Vm}, {"vp", PrintItem::Form::Vp},
            {"vdb", PrintItem::Form::Vdb}, {"vr", PrintItem::Form::Vr}, {"vi", PrintItem::Form::Vi},
        };
        while (i < tokens.size()) {
            const Token *name = &tokens[i];
            PrintItem item;
            const auto form = std::find_if(std::begin(forms), std::end(forms), [&](const auto &f) {
                return lower(tokens[i].text) == f.first;
            });
            if (i + 3 < tokens.size() && form != std::end(forms) && tokens[i + 1].text == "(" &&
                tokens[i + 3].text == ")") {
                item.form = form->second;
                if (item.form != PrintItem::Form::V && kind != 2) {
                    fail(name->line, ".print: " + name->text + "() is for .print ac");
                }
                name = &tokens[i + 2];
                i += 4;
            } else if (is_separator(*name) || name->expression) {
                fail(name->line, ".print: unexpected '" + name->text + "'");
            } else {
                ++i;
            }
            item.node = node(*name);
            use(item.node, name->line);
            if (printed_.insert(item.node).second) {
                netlist_.print_nodes.push_back(item.node);
            }
            if (kind >= 0) {
                netlist_.print_items[kind].push_back(item);
            } else {
                for (auto &items : netlist_.print_items) {
                    items.push_back(item);
                }
            }
        }
        print_for_one_ = print_for_one_ || kind >= 0;
    }

    // .ic v(node)=value ...
    void ic(const Statement &tokens, const Context &c) {
        if (tokens.size() < 2) {
            fail(tokens[0].line, "usage: .ic v(node)=value ...");
        }
        for (std::size_t i = 1; i < tokens.size(); i += 6) {
            if (!(i + 5 < tokens.size() && lower(tokens[i].text) == "v" &&
                  tokens[i + 1].text == "(" && tokens[i + 3].text == ")" &&
                  is_equals(tokens[i + 4]))) {
                fail(tokens[i].line, ".ic: expected v(node)=value, found '" + tokens[i].text + "'");
            }
            const Token &name = tokens[i + 2];
            initial_.emplace_back(name, value(tokens[i + 5], ".ic v(" + name.text + ")", c));
        }
    }

    // .options name=value ...
    void options(const Statement &tokens, const Context &c) {
        for (std::size_t i = 1; i < tokens.size(); i += 3) {
            const Token &name = tokens[i];
            if (i + 2 >= tokens.size() || !is_equals(tokens[i + 1])) {
                fail(name.line, ".options: expected name=value, found '" + name.text + "'");
            }
            const std::string key = lower(name.text);
            const double v = value(tokens[i + 2], ".options " + name.text, c);
            if (key == "reltol" || key == "abstol") {
                if (!(v > 0.0)) {
                    fail(name.line, ".options: " + name.text + " must be > 0");
                }
                (key == "reltol" ? netlist_.options.reltol : netlist_.options.abstol) = v;
            } else if (key == "itl") {
                if (!(v >= 1.0) || v != std::floor(v) || v > 1e6) {
                    fail(name.line, ".options: itl must be a whole number from 1 to 1000000");
                }
                netlist_.options.itl = static_cast<int>(v);
            } else {
                fail(name.line, ".options: unknown option '" + name.text + "'");
            }
        }
    }

    // --- Sweeps, Monte Carlo and measurements ------------------------------

    [[noreturn]] void fail_file(const std::string &message) const {
        throw InputError(netlist_.file + ": " + printable(message));
    }

    // Why `param` (lower-case) cannot be the swept or set parameter of a
    // .model card of `d`, or empty when it can: a generic or the period.
    static std::string model_param_error(const ModelDescriptor &d, const std::string &param) {
        if (param == lower(d.period) || generic_index(d, param) >= 0) {
            return {};
        }
        if (param == lower(d.numerator) || param == lower(d.denominator)) {
            return "a .model card's " + d.numerator + " and " + d.denominator +
                   " are lists of coefficients: write the coefficient as a .param and set that";
        }
        std::string names;
        for (const ModelDescriptor::Generic &g : d.generics) {
            names += g.name + ", ";
        }
        return "a .model card has no parameter '" + param + "' (it has " + names + d.numerator +
               ", " + d.denominator + " and " + d.period + ")";
    }

    // Why `key` (NAME or MODEL:PARAM, lower-case) names nothing that a sweep
    // can set, or empty when it names a global .param or a card's K or T.
    std::string target_error(const std::string &key) const {
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos) {
            return global_.params.count(key) != 0 ? std::string()
                                                  : "no .param '" + key +
                                                        "' (a sweep sets a "
                                                        "global .param or a "
                                                        "card's MODEL:K or "
                                                        "MODEL:T)";
        }
        const std::string model = key.substr(0, colon);
        const auto found = models_.find(model);
        if (found == models_.end()) {
            return "no .model '" + model + "'";
        }
        return model_param_error(*found->second.descriptor, key.substr(colon + 1));
    }

    // Overrides replace global .param values before any is evaluated, so
    // that the parameters that name them follow, and .model cards' K and T
    // when the card is first used.
    void apply_overrides() {
        for (const auto &[name, value] : options_.overrides) {
            const std::string key = lower(name);
            const std::string what = "cannot set '" + name + "': ";
            if (!std::isfinite(value)) {
                fail_file(what + "the value is not a finite number");
            }
            const std::string error = target_error(key);
            if (!error.empty()) {
                fail_file(what + error);
            }
            const std::size_t colon = key.find(':');
            if (colon == std::string::npos) {
                Param &p = global_.params.at(key);
                p.evaluated = true;
                p.value = value;
            } else {
                models_.at(key.substr(0, colon))
                    .overrides.emplace_back(key.substr(colon + 1), value);
            }
        }
    }

    // A .step or .data parameter: NAME or MODEL:PARAM, which must exist.
    std::string sweep_param(const Token &token, const std::string &card) const {
        if (is_separator(token) || token.expression) {
            fail(token.line, card + ": expected a parameter name, found '" + token.text + "'");
        }
        const std::string key = lower(token.text);
        const std::string error = target_error(key);
        if (!error.empty()) {
            fail(token.line, card + " " + token.text + ": " + error);
        }
        return key;
    }

    // .step [lin] P start stop incr | .step dec|oct P start stop points |
    // .step P list v1 v2 ... | .step data=NAME
    void step(const Statement &t, const Context &c) {
        const std::string usage = "usage: .step [lin|dec|oct] PARAM start stop increment|points, "
                                  ".step PARAM list v1 v2 ... or .step data=NAME";
        StepCard s;
        s.line = t[0].line;
        auto word = [&](std::size_t i) {
            return i < t.size() && !t[i].expression ? lower(t[i].text) : std::string();
        };
        if (word(1) == "data" && t.size() > 2 && is_equals(t[2])) {
            if (t.size() != 4 || is_separator(t[3]) || t[3].expression) {
                fail(s.line, usage);
            }
            s.kind = StepCard::Kind::Data;
            s.data = lower(t[3].text);
        } else if (word(2) == "list") {
            s.kind = StepCard::Kind::List;
            s.param = sweep_param(t[1], ".step");
            for (std::size_t i = 3; i < t.size(); ++i) {
                if (!t[i].expression && t[i].text == ",") {
                    continue;
                }
                s.list.push_back(value(t[i], ".step " + t[1].text + " list", c));
            }
            if (s.list.empty()) {
                fail(s.line, ".step " + t[1].text + " list: no values");
            }
        } else {
            const std::string kind = word(1);
            const bool keyword = t.size() == 6 && (kind == "lin" || kind == "dec" || kind == "oct");
            if (t.size() != (keyword ? 6u : 5u)) {
                fail(s.line, usage);
            }
            const std::size_t i = keyword ? 2 : 1;
            s.kind = kind == "dec" && keyword   ? StepCard::Kind::Dec
                     : kind == "oct" && keyword ? StepCard::Kind::Oct
                                                : StepCard::Kind::Lin;
            s.param = sweep_param(t[i], ".step");
            const std::string what = ".step " + t[i].text;
            s.start = value(t[i + 1], what + " start", c);
            s.stop = value(t[i + 2], what + " stop", c);
            if (s.kind == StepCard::Kind::Lin) {
                s.increment = value(t[i + 3], what + " increment", c);
                if (s.increment == 0.0) {
                    fail(t[i + 3].line, what + ": the increment must not be 0");
                }
                if (s.increment > 0.0 ? s.stop < s.start : s.stop > s.start) {
                    fail(t[i + 2].line, what + ": stop is " +
                                            (s.increment > 0.0 ? "below start with a positive"
                                                               : "above start with a negative") +
                                            " increment");
                }
            } else {
                const double points = value(t[i + 3], what + " points", c);
                if (!(points >= 1.0) || points != std::floor(points) ||
                    points > static_cast<double>(step_limit)) {
                    fail(t[i + 3].line, what + ": points must be a whole number from 1 to " +
                                            std::to_string(step_limit));
                }
                s.points = static_cast<int>(points);
                if (!(s.start > 0.0)) {
                    fail(t[i + 1].line, what + ": start must be > 0 for a " + kind + " sweep");
                }
                if (s.stop < s.start) {
                    fail(t[i + 2].line, what + ": stop must not be below start");
                }
            }
        }
        netlist_.steps.push_back(std::move(s));
    }

    // Statements of a .data block: in the second pass (`record`) its tokens
    // are kept until .enddata makes them a table.
    void data_statement(const Statement &t, bool record) {
        const std::string head = lower(t[0].text);
        if (head == ".enddata") {
            if (data_line_ == 0) {
                fail(t[0].line, ".enddata without .data");
            }
            if (t.size() > 1) {
                fail(t[1].line, "unexpected '" + t[1].text + "' after .enddata");
            }
            if (record) {
                data_table();
            }
            data_line_ = 0;
            data_tokens_.clear();
            return;
        }
        if (head == ".data") {
            if (data_line_ != 0) {
                fail(t[0].line, ".data inside the .data opened at " + mention(data_line_));
            }
            data_line_ = t[0].line;
        }
        if (record) {
            data_tokens_.insert(data_tokens_.end(), t.begin(), t.end());
        }
    }

    // .data NAME P1 P2 ... v11 v12 ... .enddata: the names, then the values
    // row by row.
    void data_table() {
        const Statement &t = data_tokens_;
        DataTable d;
        d.line = t[0].line;
        if (t.size() < 2 || is_separator(t[1]) || t[1].expression) {
            fail(d.line, "usage: .data NAME PARAM ... values ... .enddata");
        }
        d.name = lower(t[1].text);
        const std::string card = ".data " + t[1].text;
        std::size_t i = 2;
        for (; i < t.size() && !is_value(t, i); ++i) {
            const std::string key = sweep_param(t[i], card);
            if (std::find(d.params.begin(), d.params.end(), key) != d.params.end()) {
                fail(t[i].line, card + ": parameter " + t[i].text + " given twice");
            }
            d.params.push_back(key);
        }
        if (d.params.empty()) {
            fail(d.line, card + " names no parameters");
        }
        std::vector<double> values;
        for (; i < t.size(); ++i) {
            if (!t[i].expression && t[i].text == ",") {
                continue;
            }
            if (!is_value(t, i)) {
                fail(t[i].line, card + ": expected a number, found '" + t[i].text + "'");
            }
            values.push_back(
                value(t[i], card + " " + d.params[values.size() % d.params.size()], top_));
        }
        if (values.empty()) {
            fail(d.line, card + " has no values");
        }
        if (values.size() % d.params.size() != 0) {
            fail(d.line, card + ": " + std::to_string(values.size()) +
                             " values do not make rows of " + std::to_string(d.params.size()) +
                             " parameters");
        }
        for (std::size_t r = 0; r < values.size(); r += d.params.size()) {
            d.rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(r),
                                values.begin() + static_cast<std::ptrdiff_t>(r + d.params.size()));
        }
        for (const DataTable &other : netlist_.data) {
            if (other.name == d.name) {
                fail(d.line, card + " is defined twice (first at " + mention(other.line) + ")");
            }
        }
        netlist_.data.push_back(std::move(d));
    }

    // .mc RUNS [seed=S]
    void monte_carlo(const Statement &t, const Context &c) {
        const std::string usage = "usage: .mc RUNS [seed=S]";
        McCard m;
        m.line = t[0].line;
        if (netlist_.mc) {
            fail(m.line, ".mc given twice (first at " + mention(netlist_.mc->line) + ")");
        }
        if (t.size() != 2 && t.size() != 5) {
            fail(m.line, usage);
        }
        const double runs = value(t[1], ".mc RUNS", c);
        if (!(runs >= 1.0) || runs != std::floor(runs) || runs > static_cast<double>(step_limit)) {
            fail(t[1].line,
                 ".mc: RUNS must be a whole number from 1 to " + std::to_string(step_limit));
        }
        m.runs = static_cast<int>(runs);
        if (t.size() == 5) {
            if (lower(t[2].text) != "seed" || t[2].expression || !is_equals(t[3])) {
                fail(t[2].line, usage);
            }
            const std::string &text = t[4].text;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), m.seed);
            if (t[4].expression || error != std::errc() || end != text.data() + text.size()) {
                fail(t[4].line, ".mc: seed must be a whole number from 0 to " +
                                    std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                                    ", not '" + text + "'");
            }
        }
        netlist_.mc = m;
    }

    // .meas tran|ac NAME ...: the words after NAME, split at whitespace and
    // '=', a word and the parentheses after it one word.
    void measure(const Statement &t) {
        const std::string card = t[0].text;
        if (t.size() < 3) {
            fail(t[0].line, "usage: " + card + " tran|ac NAME ...");
        }
        MeasureCard m;
        m.line = t[0].line;
        const std::string kind = t[1].expression ? std::string() : lower(t[1].text);
        if (kind != "tran" && kind != "ac") {
            fail(t[1].line, card + ": expected tran or ac, found '" + t[1].text + "'");
        }
        m.analysis = kind == "tran" ? AnalysisCard::Kind::Tran : AnalysisCard::Kind::Ac;
        if (is_separator(t[2]) || t[2].expression) {
            fail(t[2].line, card + ": expected a name, found '" + t[2].text + "'");
        }
        m.name = t[2].text;
        const std::string what = card + " " + m.name;
        for (const MeasureCard &other : netlist_.measures) {
            if (lower(other.name) == lower(m.name)) {
                fail(t[2].line, what + " is defined twice (first at " + mention(other.line) + ")");
            }
        }
        auto text = [](const Token &k) { return k.expression ? "{" + k.text + "}" : k.text.str(); };
        for (std::size_t i = 3; i < t.size();) {
            const Token &k = t[i];
            if (k.expression || (k.text != "=" && k.text != "(" && k.text != ")")) {
                m.tokens.push_back(text(k));
                ++i;
            } else if (k.text == "=") {
                ++i;
            } else if (k.text == ")") {
                fail(k.line, what + ": ')' without '('");
            } else {
                // A parenthesised group, joined to the word before it.
                const bool joined = i > 3 && !t[i - 1].expression && !is_separator(t[i - 1]);
                std::string group;
                int depth = 0;
                do {
                    if (!t[i].expression) {
                        depth += t[i].text == "(" ? 1 : t[i].text == ")" ? -1 : 0;
                    }
                    group += text(t[i++]);
                } while (depth > 0 && i < t.size());
                if (depth > 0) {
                    fail(k.line, what + ": '(' without ')'");
                }
                if (joined) {
                    m.tokens.back() += group;
                } else {
                    m.tokens.push_back(std::move(group));
                }
            }
        }
        if (m.tokens.empty()) {
            fail(t[0].line, what + ": nothing to measure");
        }
        netlist_.measures.push_back(std::move(m));
    }

    // Each .step data=NAME names a table, and no parameter is swept twice.
    void check_steps() const {
        std::map<std::string, int> swept; // parameter -> its .step line
        for (const StepCard &s : netlist_.steps) {
            std::vector<std::string> params{s.param};
            if (s.kind == StepCard::Kind::Data) {
                const auto table =
                    std::find_if(netlist_.data.begin(), netlist_.data.end(),
                                 [&](const DataTable &d) { return d.name == s.data; });
                if (table == netlist_.data.end()) {
                    fail(s.line, ".step data=" + s.data + ": no .data table of that name");
                }
                params = table->params;
            }
            for (const std::string &p : params) {
                const auto [it, added] = swept.emplace(p, s.line);
                if (!added) {
                    fail(s.line, ".step: parameter " + p + " is already swept (" +
                                     mention(it->second) + ")");
                }
            }
        }
    }

    void finish() {
        check_steps();
        for (const auto &[id, line] : uses_) {
            const Node &n = netlist_.nodes[static_cast<std::size_t>(id)];
            if (n.driver == Node::Driver::None) {
                fail(line, "node '" + n.name + "' has no driver");
            }
        }
        if (netlist_.analyses.empty()) {
            fail(1, "no analysis: add .op, .tran or .ac");
        }
        // The netlist lives as long as the run: no slack left from growing.
        netlist_.nodes.shrink_to_fit();
        netlist_.instances.shrink_to_fit();
        netlist_.elements.shrink_to_fit();
        if (netlist_.print_nodes.empty()) {
            netlist_.print_nodes.reserve(netlist_.nodes.size() - 1);
            for (std::size_t i = 1; i < netlist_.nodes.size(); ++i) {
                netlist_.print_nodes.push_back(static_cast<int>(i));
            }
        }
        if (!print_for_one_) {
            for (auto &items : netlist_.print_items) {
                items.clear(); // every .print applies to every analysis: print_nodes
            }
        }
        for (const auto &[name, v] : initial_) {
            const int *found = node_index_.find(name.text, NodeKey{&netlist_.nodes});
            if (found == nullptr || lower_equals(name.text, "gnd")) {
                fail(name.line, ".ic: unknown node '" + name.text + "'");
            }
            if (*found == 0) {
                fail(name.line, ".ic: node 0 is ground");
            }
            for (const auto &[other, ignored] : netlist_.initial_conditions) {
                if (other == *found) {
                    fail(name.line, ".ic: node '" + name.text + "' given twice");
                }
            }
            netlist_.initial_conditions.emplace_back(*found, v);
        }
    }

    const FileReader &read_;
    const ParseOptions &options_;
    BuiltinCatalog builtin_catalog_;
    ModelCatalog &catalog_;
    std::vector<std::string> model_order_; // .model cards, in netlist order
    std::map<const ModelDescriptor *, int> model_slot_;
    std::size_t instance_lines_ = 0; // top-level X lines, seen in the first pass
    std::string last_model_key_;     // the last model an instance named as loaded
    const ModelDescriptor *last_model_ = nullptr;
    Netlist netlist_;
    // The cards' number lists, and each one's bytes to find it again.
    std::shared_ptr<NumberLists> lists_ = std::make_shared<NumberLists>();
    HashIndex kept_lists_;                                      // a list's bytes -> into lists_
    std::array<const std::vector<double> *, 4> recent_lists_{}; // the last kept, latest first
    std::vector<double> generics_scratch_; // an instance's generics, before they are kept
    ModelValues instance_values_;          // an instance's values: its card's, then its own
    ModelValues own_values_;               // the values an instance's line gives
    std::vector<double> list_scratch_;     // the list model_values reads last
    std::shared_ptr<std::deque<InstanceValues>> values_ =
        std::make_shared<std::deque<InstanceValues>>();
    HashIndex kept_values_; // a record's lists and period -> into values_
    std::shared_ptr<NameStore> names_ = std::make_shared<NameStore>(); // the nodes' and instances'
    int pass_ = 1;
    int next_id_ = 0;               // the first line id of the next included file
    std::deque<std::string> texts_; // each included file's text, by inclusion; tokens view them
    std::size_t include_count_ = 0; // inclusions seen in this pass
    std::vector<std::string> including_; // the files being read, for cycles
    Scope global_;
    std::vector<std::string> global_order_;
    Context top_;
    std::unordered_map<std::string, ModelDef> models_;
    std::unordered_map<std::string, SubcktDef> subckts_;
    std::vector<SubcktDef> defining_;                  // .subckt cards open in the first pass
    int depth_ = 0;                                    // .subckt cards open in the second pass
    NameIndex node_index_;                             // a name in any case -> node
    int last_node_ = 0;                                // the node named last
    NameIndex element_names_;                          // a name in any case -> into elements_named_
    std::vector<std::pair<Name, int>> elements_named_; // each element's name and line
    NameStore element_keys_;                           // the element names' bytes
    std::vector<std::pair<int, int>> uses_;
    std::unordered_set<int> printed_; // nodes already in print_nodes
    bool print_for_one_ = false;      // a .print names its analysis
    std::vector<std::pair<Token, double>> initial_;
    int data_line_ = 0;     // the open .data card, or 0
    Statement data_tokens_; // the open .data card's tokens, in the second pass
};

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

Netlist parse_netlist(const std::string &text, const std::string &file, const FileReader &read,
                      const ParseOptions &options) {
    return Parser(file, read, options).parse(text);
}

Netlist parse_netlist(const std::string &text, const std::string &file, const FileReader &read) {
    return parse_netlist(text, file, read, ParseOptions{});
}

Netlist parse_netlist(const std::string &text, const std::string &file) {
    return parse_netlist(text, file, read_file);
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
    return read_file(path);
}

Netlist read_netlist(const std::string &path) {
    return parse_netlist(read_file(path), path);
}

} // namespace tolvan
