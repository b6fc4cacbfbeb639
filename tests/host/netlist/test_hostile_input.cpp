// Hostile input: chains far deeper than any netlist, files that are not
// regular, cycles through symbolic links, libraries named by thousands of
// cards and lines a megabyte long. Each is refused with one FILE:LINE
// message, or read, within a bounded stack and memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/scratch.h"

namespace {

using tolvan::InputError;
using tolvan_test::throws_message;
namespace fs = std::filesystem;

// Files in memory, each read counted.
struct MemoryFiles {
    std::map<std::string, std::string> files;
    std::map<std::string, int> reads;
    tolvan::FileReader reader() {
        return [this](const std::string &path) {
            ++reads[path];
            const auto found = files.find(path);
            if (found == files.end()) {
                throw InputError(path + ": cannot open the netlist");
            }
            return found->second;
        };
    }
};

std::string n(std::size_t i) {
    return std::to_string(i);
}

std::string repeat(const std::string &text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// p0 names p1, which names p2, ... p(depth-1) = 1: p0 is depth.
std::string param_chain(std::size_t depth) {
    std::string text = "title\n";
    for (std::size_t i = 0; i + 1 < depth; ++i) {
        text += ".param p" + n(i) + "={p" + n(i + 1) + "+1}\n";
    }
    return text + ".param p" + n(depth - 1) + "=1\nV1 a 0 {p0}\n.op\n";
}

// s0 holds an instance of s1, which holds one of s2, ... down to an E.
std::string subcircuit_chain(std::size_t depth) {
    std::string text = "title\nV1 a 0 1\nX1 a b s0\n.op\n";
    for (std::size_t i = 0; i + 1 < depth; ++i) {
        text += ".subckt s" + n(i) + " p q\nX1 p q s" + n(i + 1) + "\n.ends\n";
    }
    return text + ".subckt s" + n(depth - 1) + " p q\nE1 q 0 p 0 2\n.ends\n";
}

// A legal chain as deep as the limits allow reads; one level deeper, and
// the hostile depths, stop with the message naming the limit.
TEST(Hostile, DeepChainsStopAtTheirLimit) {
    const std::string param_limit =
        ": parameters name each other more than 256 deep, the most this host evaluates";
    const std::string subckt_limit =
        "...: subcircuits nested more than 100 deep, the most this host expands";
    // The first parameter past the limit is p256 on line 258; the first
    // instance, the X line of s99's body on line 303.
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        {param_chain(257), "t.cir:258: parameter p256" + param_limit},
        {param_chain(10000), "t.cir:258: parameter p256" + param_limit},
        {subcircuit_chain(101), "t.cir:303: " + repeat("X1.", 20) + subckt_limit},
        {subcircuit_chain(100000), "t.cir:303: " + repeat("X1.", 20) + subckt_limit},
    };
    for (const auto &c : refused) {
        EXPECT_TRUE(
            throws_message<InputError>([&] { tolvan::parse_netlist(c.text, "t.cir"); }, c.message));
    }
    const tolvan::Netlist params = tolvan::parse_netlist(param_chain(256), "t.cir");
    ASSERT_EQ(params.sources.size(), 1u);
    EXPECT_EQ(params.sources[0].dc, 256.0);
    const tolvan::Netlist nested = tolvan::parse_netlist(subcircuit_chain(100), "t.cir");
    ASSERT_EQ(nested.elements.size(), 1u);
}

// f0.cir includes f1.cir, which includes f2.cir, ...: the 65th file is
// refused, named by the card in the 64th, and never read.
TEST(Hostile, DeepIncludesStopAtTheirLimit) {
    MemoryFiles disk;
    for (std::size_t i = 0; i < 20000; ++i) {
        disk.files["f" + n(i) + ".cir"] = ".include f" + n(i + 1) + ".cir\n";
    }
    std::string chain;
    for (std::size_t i = 63; i-- > 0;) {
        chain += "f" + n(i) + ".cir:1, from ";
    }
    EXPECT_TRUE(throws_message<InputError>(
        [&] {
            tolvan::parse_netlist("title\n.include f0.cir\nV1 a 0 1\n.op\n", "t.cir",
                                  disk.reader());
        },
        "f63.cir:1: .include f64.cir: files included more than 64 deep, the most this host "
        "reads (included from " +
            chain + "t.cir:2)"));
    EXPECT_EQ(disk.reads.size(), 64u);
    EXPECT_EQ(disk.reads.count("f64.cir"), 0u);
}

// A library file is read once however many .lib cards name it, and a
// chain of sections, each naming the next, stops at the include limit.
TEST(Hostile, LibrarySectionsReadTheFileOnce) {
    MemoryFiles disk;
    std::string library, chained, cards;
    for (std::size_t k = 0; k < 8000; ++k) {
        chained += ".lib s" + n(k) + "\n.lib chain.lib s" + n(k + 1) + "\n.endl\n";
    }
    // Each card's walk reads the whole file: 1,000 cards keep it quick.
    for (std::size_t k = 0; k < 1000; ++k) {
        library += ".lib s" + n(k) + "\n.param p" + n(k) + "=" + n(k) + "\n.endl\n";
        cards += ".lib zb.lib s" + n(k) + "\n";
    }
    disk.files["zb.lib"] = library;
    disk.files["chain.lib"] = chained;
    const tolvan::Netlist read =
        tolvan::parse_netlist("title\n" + cards + "V1 a 0 {p999}\n.op\n", "t.cir", disk.reader());
    ASSERT_EQ(read.sources.size(), 1u);
    EXPECT_EQ(read.sources[0].dc, 999.0);
    EXPECT_EQ(read.included.size(), 1000u);
    // The 64th section's card is on line 2 + 3 * 63 of chain.lib.
    EXPECT_TRUE(throws_message<InputError>(
        [&] {
            tolvan::parse_netlist("title\n.lib chain.lib s0\nV1 a 0 1\n.op\n", "t.cir",
                                  disk.reader());
        },
        "chain.lib:191: .lib chain.lib: files included more than 64 deep, the most this host "
        "reads (included from chain.lib:188",
        tolvan_test::Match::Start));
    EXPECT_EQ(disk.reads, (std::map<std::string, int>{{"chain.lib", 1}, {"zb.lib", 1}}));
}

// Files on disk that are not regular files, and a cycle through a link.
class HostileFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratch_path("hostile_files");
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
        fs::create_directory_symlink(".", dir / "link");
        fs::create_directory(dir / "folder");
        write("a.cir", ".include link/a.cir\n");
        write("b.cir", "R\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string &name, const std::string &text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // The netlist t.cir in the folder, with `card` on its line 2.
    tolvan::Netlist read(const std::string &card) {
        write("t.cir", "title\n" + card + "\nV1 a 0 1\n.op\n");
        return tolvan::read_netlist((dir / "t.cir").string());
    }

    fs::path dir;
};

TEST_F(HostileFiles, OnlyRegularFilesAreIncluded) {
    const std::string top = (dir / "t.cir").string();
    const struct {
        std::string card;
        std::string message;
    } cases[] = {
        {".include pipe", top + ":2: .include: pipe: is a FIFO, not a netlist"},
        {".lib pipe s", top + ":2: .lib: pipe: is a FIFO, not a netlist"},
        {".include \"null\"", top + ":2: .include: null: is a character device, not a netlist"},
        {".include folder",
         top + ":2: .include: " + (dir / "folder").string() + ": is a directory, not a netlist"},
        {".include missing",
         top + ":2: .include: " + (dir / "missing").string() + ": cannot open the netlist"},
        {".include a.cir", (dir / "a.cir").string() +
                               ":1: .include link/a.cir: the file is already being read (an "
                               "include cycle) (included from " +
                               top + ":2)"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(throws_message<InputError>([&] { read(c.card); }, c.message)) << c.card;
    }
}

// A word or expression a megabyte long is quoted as its first 60 bytes.
TEST(Hostile, MessagesQuoteAnExcerpt) {
    const std::string huge(1 << 20, 'a');
    const std::string a60(60, 'a');
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"." + huge, "t.cir:2: unknown command '." + a60.substr(1) + "...'"},
        {".param x={" + huge + "}", "t.cir:2: unknown parameter '" + a60 + "...' in parameter x"},
        {".param " + huge + " x=1", "t.cir:2: .param: expected name=value, found '" + a60 + "...'"},
        {".model m KORVEL (K=2", "t.cir:2: .model m: '(' without its ')'"},
        {".model m KORVEL ( K=2 NUM=1 DEN=1 T=1", "t.cir:2: .model m: '(' without its ')'"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(throws_message<InputError>(
            [&] { tolvan::parse_netlist("title\n" + c.body + "\nV1 a 0 1\n.op\n", "t.cir"); },
            c.message))
            << c.body.substr(0, 80);
    }
    // A UTF-8 character across the cut is left out whole.
    const std::string word = std::string(58, 'b') + "\xc2\xb5" + "c";
    EXPECT_TRUE(throws_message<InputError>(
        [&] { tolvan::parse_netlist("title\n." + word + "\n.op\n", "t.cir"); },
        "t.cir:2: unknown command '." + std::string(58, 'b') + "...'"));
    EXPECT_NO_THROW(
        tolvan::parse_netlist("title\n.model m KORVEL (K=2)\nV1 a 0 1\n.op\n", "t.cir"));
}

} // namespace
