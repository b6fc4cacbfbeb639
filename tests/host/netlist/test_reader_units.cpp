// The reader's parse-once form and its command table: a netlist's text and
// included files are read once, each binding builds its own netlist from
// the statements, and the table refuses what a subcircuit may not hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/netlist/model_descriptor.h"
#include "host/netlist/netlist.h"
#include "host/netlist/source.h"
#include "host/text/errors.h"

namespace {

// Files in memory, each read counted.
struct CountingFiles {
    std::map<std::string, std::string> contents;
    // A path that was never asked for has no entry here, so comparing the whole map also shows
    // that no other file was read.
    std::map<std::string, int> reads;

    // The returned function holds a pointer to this object, so the object must outlive each use of
    // the reader and must not be moved meanwhile.
    tolvan::FileReader reader() {
        return [this](const std::string &path) {
            // Counting comes before the lookup, so a read that fails is counted as well.
            ++reads[path];
            const auto found = contents.find(path);
            if (found == contents.end()) {
                throw tolvan::InputError(path + ": cannot open the netlist");
            }
            return found->second;
        };
    }
};

tolvan::ParseOptions overriding(std::vector<std::pair<std::string, double>> overrides) {
    tolvan::ParseOptions options;
    options.overrides = std::move(overrides);
    return options;
}

// KORVEL alone, and each .hdl card's path recorded instead of loaded.
struct RecordingCatalog : tolvan::ModelCatalog {
    std::vector<std::string> paths;
    // Nothing is opened: the path is kept as the parser resolved it, in the order of the calls,
    // and the second argument is ignored.
    void load(const std::string &path, const std::string &) override { paths.push_back(path); }
    const tolvan::ModelDescriptor *loaded(const std::string &name) override {
        // Just these two spellings are known; another one, such as "Korvel", gives nullptr.
        return name == "korvel" || name == "KORVEL" ? &tolvan::korvel_descriptor() : nullptr;
    }
    const tolvan::ModelDescriptor *find(const std::string &name) override { return loaded(name); }
    std::string names() override { return "KORVEL"; }
};

// The message of the InputError that `bind` throws, or "" when none.
template <class Bind>
std::string error_of(const Bind &bind) {
    // Only InputError is caught. Another exception passes through and fails the test, instead of
    // being taken for a netlist without errors.
    try {
        bind();
    } catch (const tolvan::InputError &error) {
        return error.what();
    }
    return "";
}

// The top text defines neither k nor stage: k comes from parts.cir and stage from lib.cir, so a
// correct gain needs the statements of both files.
const char *const swept_top = "t\n"
                              ".include parts.cir\n"
                              ".lib lib.cir fast\n"
                              "V1 in 0 1\n"
                              "X1 in out stage\n"
                              ".step k list 1 2 3\n"
                              ".op\n";

CountingFiles swept_files() {
    return {{{"parts.cir", ".param k=1\n"},
             {"lib.cir", ".lib fast\n.subckt stage p q\nE1 q 0 p 0 {2*k}\n.ends\n.endl\n"}},
            {}};
}

} // namespace

TEST(ParsedNetlist, StepsBindTheirValuesWithoutReadingTheFilesAgain) {
    CountingFiles files = swept_files();
    const auto source = tolvan::parse_netlist_source(swept_top, "t.cir", files.reader());
    // Both files are read by the parse itself, before the first binding, and once each.
    EXPECT_EQ(files.reads, (std::map<std::string, int>{{"parts.cir", 1}, {"lib.cir", 1}}));
    // The values return to 2 after 3, so anything left over from an earlier binding would show:
    // the gains must be 2, 4, 6 and then 4 again.
    for (const double k : {1.0, 2.0, 3.0, 2.0}) {
        const tolvan::Netlist n = tolvan::bind_netlist(*source, overriding({{"k", k}}));
        ASSERT_EQ(n.elements.size(), 1u);
        EXPECT_EQ(n.elements[0].gain, 2 * k);
        EXPECT_EQ(n.elements[0].name, "X1.E1");
        // A line number in the netlist is an id over all the files; where() turns it back into the
        // file, the line in it and the card that included it.
        EXPECT_EQ(n.where(n.elements[0].line, "m"), "lib.cir:3: m (included from t.cir:3)");
        ASSERT_EQ(n.steps.size(), 1u);
        // The override sets the value of k but leaves the .step card that sweeps it as written.
        EXPECT_EQ(n.steps[0].list, (std::vector<double>{1, 2, 3}));
    }
    EXPECT_EQ(files.reads, (std::map<std::string, int>{{"parts.cir", 1}, {"lib.cir", 1}}));
}

TEST(ParsedNetlist, ABindingIsTheNetlistThatParsingGives) {
    CountingFiles files = swept_files();
    const auto source = tolvan::parse_netlist_source(swept_top, "t.cir", files.reader());
    const tolvan::ParseOptions options = overriding({{"k", 5}});
    const tolvan::Netlist bound = tolvan::bind_netlist(*source, options);
    // This call reads both files afresh through a second reader, so the two netlists share no
    // parsed statements.
    const tolvan::Netlist parsed =
        tolvan::parse_netlist(swept_top, "t.cir", files.reader(), options);
    EXPECT_EQ(bound.title, parsed.title);
    // ASSERT rather than EXPECT, because the loop below indexes both vectors by the length of one.
    ASSERT_EQ(bound.nodes.size(), parsed.nodes.size());
    for (std::size_t i = 0; i < bound.nodes.size(); ++i) {
        EXPECT_EQ(bound.nodes[i].name, parsed.nodes[i].name);
        EXPECT_EQ(bound.nodes[i].driver, parsed.nodes[i].driver);
    }
    ASSERT_EQ(bound.included.size(), parsed.included.size());
    for (std::size_t i = 0; i < bound.included.size(); ++i) {
        EXPECT_EQ(bound.included[i].file, parsed.included[i].file);
        EXPECT_EQ(bound.included[i].first_line, parsed.included[i].first_line);
        EXPECT_EQ(bound.included[i].lines, parsed.included[i].lines);
        EXPECT_EQ(bound.included[i].included_from, parsed.included[i].included_from);
    }
    EXPECT_EQ(bound.elements[0].gain, parsed.elements[0].gain);
}

// The parse itself must not throw: it runs outside error_of, so an exception from it would fail
// the test. Even a file that cannot be opened is reported by the binding.
TEST(ParsedNetlist, AnErrorInTheTextIsThrownByEveryBindingWhereItsFirstPassMeetsIt) {
    struct Case {
        std::string top;
        std::map<std::string, std::string> files;
        std::string message;
    };
    const Case cases[] = {
        // The text's error after a definition's: the definition's first.
        {"t\n.model m KORVEL\n.model M KORVEL\nV1 a 0 {1\n.op\n",
         {},
         "t.cir:3: .model M is defined twice (first at line 2)"},
        {"t\nV1 a 0 {1\n.model m KORVEL\n.model M KORVEL\n.op\n",
         {},
         "t.cir:2: expression {... is not closed on its line"},
        {"t\n.subckt s a\n.ends\n.include gone.cir\n.subckt S b\n.ends\n.op\n",
         {},
         "t.cir:4: .include: gone.cir: cannot open the netlist"},
        {"t\n.include a.cir\n.op\n",
         {{"a.cir", ".subckt s a\n.ends\n.subckt s b\n.ends\nV1 {2\n"}},
         "a.cir:3: .subckt s is defined twice (first at a.cir:1) (included from t.cir:2)"},
        {"t\n.include a.cir\n.op\n",
         {{"a.cir", "V1 a 0 1\n\n+ x {2\n"}},
         "a.cir:3: expression {... is not closed on its line (included from t.cir:2)"},
    };
    for (const Case &c : cases) {
        CountingFiles files{c.files, {}};
        const auto source = tolvan::parse_netlist_source(c.top, "t.cir", files.reader());
        // The second round shows that throwing does not use up the error: the source still gives
        // the same message.
        for (int binding = 0; binding < 2; ++binding) {
            EXPECT_EQ(error_of([&] { tolvan::bind_netlist(*source, {}); }), c.message) << c.top;
        }
        EXPECT_EQ(error_of([&] { tolvan::parse_netlist(c.top, "t.cir", files.reader()); }),
                  c.message);
    }
}

TEST(ParsedNetlist, AValueThatAStepMakesWrongNamesItsLineInEachBinding) {
    CountingFiles files{{{"stage.cir", "* stage\nX1 in out KORVEL NUM=1 DEN=1 T={t}\n"}}, {}};
    // The default t=1m is valid, so the source is sound and only an override can make T wrong.
    const auto source = tolvan::parse_netlist_source(
        "t\n.param t=1m\nV1 in 0 1\n.include stage.cir\n.op\n", "t.cir", files.reader());
    // A good binding comes first, so the failures below cannot come from the parse.
    EXPECT_NO_THROW(tolvan::bind_netlist(*source, overriding({{"t", 2e-3}})));
    for (int binding = 0; binding < 2; ++binding) {
        EXPECT_EQ(error_of([&] {
                      tolvan::bind_netlist(*source, overriding({{"t", -1}}));
                  }),
                  "stage.cir:2: X1: T must be > 0 (included from t.cir:4)");
    }
    // The message names the file but no line, since an override is not written on any line of the
    // netlist.
    EXPECT_EQ(error_of([&] {
                  tolvan::bind_netlist(*source, overriding({{"u", 1}}));
              }),
              "t.cir: cannot set 'u': no .param 'u' (a sweep sets a global .param or a "
              "card's MODEL:K or MODEL:T)");
    // One read serves all four bindings, the failed ones included.
    EXPECT_EQ(files.reads.at("stage.cir"), 1);
}

TEST(ParsedNetlist, EachBindingLoadsTheHdlCardsWhereverWrittenAndNoneIsARowOfData) {
    CountingFiles files{{{"dir/lib/parts.cir", ".hdl \"m.so\"\n"}}, {}};
    // Each .hdl path is taken relative to the file that holds the card: "m.so" in
    // dir/lib/parts.cir becomes "dir/lib/m.so". The card in the body of s is loaded although no
    // instance expands s, and the one between the data rows is lifted out of the table.
    const auto source = tolvan::parse_netlist_source("t\n.param a=1 b=2\nV1 in 0 1\n"
                                                     ".subckt s p q\n.hdl \"sub.so\"\n.ends\n"
                                                     ".data d a b\n1 2\n.hdl \"data.so\"\n3 4\n"
                                                     ".enddata\n.include lib/parts.cir\n"
                                                     ".step data=d\n.op\n",
                                                     "dir/t.cir", files.reader());
    for (int binding = 0; binding < 2; ++binding) {
        // A new catalog for each binding, so the paths compared below are those of one binding.
        // The options hold its address, so it must live until the binding returns.
        RecordingCatalog catalog;
        tolvan::ParseOptions options;
        options.models = &catalog;
        const tolvan::Netlist n = tolvan::bind_netlist(*source, options);
        EXPECT_EQ(catalog.paths,
                  (std::vector<std::string>{"dir/sub.so", "dir/data.so", "dir/lib/m.so"}));
        ASSERT_EQ(n.data.size(), 1u);
        // The values on either side of the .hdl card still make two rows of two.
        EXPECT_EQ(n.data[0].rows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
    }
}

// A statement's tokens are read again from its text unless kept: both give
// the words, lines and columns of the reading, across continuation lines
// with blank and comment lines between them, line ends of "\r\n", comments
// after '$' and ';', and an included file whose last line has no '\n'.
TEST(ParsedNetlist, AStatementsTokensReadAgainOrKeptAreThoseOfTheReading) {
    using Tokens = std::vector<std::tuple<std::string, int, int, bool>>;
    CountingFiles files{{{"inc.cir", "E1 q 0 a 0\n+ 2"}}, {}};
    // Columns count from 0 and a tab is one column, so K after "\t+ " is at column 3. An
    // expression's token is its text without the braces, at the column of the opening brace. The
    // .include card gives no entry of its own: the included statement stands in its place, before
    // .op, and its lines have the ids 10 and 11.
    const auto source = tolvan::parse_netlist_source("t\n"
                                                     "X1 a  b\r\n"
                                                     "* a comment between\n"
                                                     "\t+ K=1 $ note\n"
                                                     "\r\n"
                                                     "+ {2*k} ; rest\n"
                                                     ".include inc.cir\n"
                                                     ".op\n",
                                                     "t.cir", files.reader());
    // The included file's line ids follow the top file's.
    const std::vector<std::pair<char, Tokens>> expected = {
        {'X',
         {{"X1", 2, 0, false},
          {"a", 2, 3, false},
          {"b", 2, 6, false},
          {"K", 4, 3, false},
          {"=", 4, 4, false},
          {"1", 4, 5, false},
          {"2*k", 6, 2, true}}},
        {'E',
         {{"E1", 10, 0, false},
          {"q", 10, 3, false},
          {"0", 10, 5, false},
          {"a", 10, 7, false},
          {"0", 10, 9, false},
          {"2", 11, 2, false}}},
        {'.', {{".op", 8, 0, false}}},
    };
    // The pass that reads the tokens again must come first, since nothing here turns the keeping
    // off once keep_tokens() has run.
    for (const bool kept : {false, true}) {
        if (kept) {
            source->keep_tokens();
        }
        const auto &entries = source->entries();
        ASSERT_EQ(entries.size(), expected.size());
        // One statement is reused for all the entries, so tokens() must replace what the last call
        // left: the entries have 7, 6 and then 1 token.
        tolvan::reader::Statement t;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            SCOPED_TRACE(std::to_string(k) + (kept ? ", kept" : ", read again"));
            EXPECT_EQ(source->first_byte(entries[k]), expected[k].first);
            source->tokens(entries[k], t);
            Tokens got;
            for (const tolvan::reader::Token &token : t) {
                got.emplace_back(token.text.str(), token.line, token.column, token.expression);
            }
            EXPECT_EQ(got, expected[k].second);
        }
    }
}

TEST(CommandTable, ASubcircuitRefusesTheAnalysisAndSweepCardsAsWritten) {
    // Each card in the body of an instantiated subcircuit, named as written.
    const char *const cards[] = {
        ".OP",        ".tran 1m 2m",           ".Ac dec 1 1 10",
        ".print a",   ".options reltol=1e-6",  ".option itl=10",
        ".ic v(a)=1", ".step p list 1 2",      ".mc 2",
        ".fft v(a)",  ".meas tran m max v(a)", ".measure tran m max v(a)",
    };
    for (const std::string card : cards) {
        const std::string text = "t\n.param p=1\n.subckt s a b\nE1 b 0 a 0 1\n" + card +
                                 "\n.ends\nV1 in 0 1\nXS in out s\n.op\n";
        // For ".OP", which has no space, find gives npos and substr keeps the whole card.
        const std::string word = card.substr(0, card.find(' '));
        EXPECT_EQ(error_of([&] { tolvan::parse_netlist(text, "t.cir"); }),
                  "t.cir:5: " + word + " cannot be inside a subcircuit");
        // A body that no instance expands holds it unread.
        const std::string unused = "t\n.param p=1\n.subckt s a b\n" + card + "\n.ends\n.op\n";
        EXPECT_EQ(error_of([&] { tolvan::parse_netlist(unused, "t.cir"); }), "") << card;
    }
}

TEST(CommandTable, DefinitionsAndUnknownCommandsWhereverWritten) {
    struct Case {
        std::string body; // after the title
        std::string message;
    };
    const Case cases[] = {
        {".subckt s a\n.Data d p\n1\n.enddata\n.ends\n.op\n",
         "t.cir:3: .data cannot be inside a subcircuit"},
        {".foo 1\n.op\n", "t.cir:2: unknown command '.foo'"},
        {".subckt s a b\n.Bar\n.ends\nV1 in 0 1\nXS in out s\n.op\n",
         "t.cir:3: unknown command '.Bar'"},
        // A definition's command is no card of the second pass.
        {".subckt s a b\n.ends\nV1 in 0 1\n.enddata\n.op\n", "t.cir:5: .enddata without .data"},
        {".data d\n.op\n", "t.cir:2: .data without its .enddata"},
        // Inside a .data block, only .data and .enddata are commands.
        {".data d\n.subckt\n.data e\n.enddata\n.op\n",
         "t.cir:4: .data inside the .data opened at line 2"},
        // A .model card in a body is global; a .param card is the body's own.
        {".subckt s a b\n.model g KORVEL K=3 NUM=1 DEN=1 T=1\n.param q=2\n"
         "E1 b 0 a 0 {q}\n.ends\nV1 in 0 1\nX1 in x g\nXS x out s\nE2 y 0 x 0 {q}\n.op\n",
         "t.cir:10: unknown parameter 'q' in E2 gain"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(error_of([&] { tolvan::parse_netlist("title\n" + c.body, "t.cir"); }), c.message)
            << c.body;
    }
    // The same body without E2 parses: X1 takes K=3 from the card written inside s, and E1 takes
    // q=2 from the body's own parameter.
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\n.subckt s a b\n.model g KORVEL K=3 NUM=1 DEN=1 T=1\n.param q=2\nE1 b 0 a 0 {q}\n"
        ".ends\nV1 in 0 1\nX1 in x g\nXS x out s\n.op\n",
        "t.cir");
    // XS is not counted here: a subcircuit instance is expanded into its elements, and only X1,
    // which names a model, remains an instance.
    ASSERT_EQ(n.instances.size(), 1u);
    EXPECT_EQ(n.instances[0].gain(), 3.0);
    ASSERT_EQ(n.elements.size(), 1u);
    EXPECT_EQ(n.elements[0].gain, 2.0);
}
