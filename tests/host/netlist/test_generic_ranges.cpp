// A generic's range in its model's descriptor: read, and every value an
// instance takes (its own, its .model card's, a step's or the default)
// checked against it when the netlist is read.
#include <gtest/gtest.h>

#include <string>

#include "host/netlist/model_descriptor.h"
#include "host/netlist/netlist.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"

namespace {

using tolvan_test::throws_message;

// Closes the generics array that each JSON text before it leaves open, so those texts must end
// just after a generic. Its transfer names NUM, DEN and T, which is why the X or .model cards
// below give all three.
const std::string tail = R"(], "quantities": {"count": 3, "input": 0, "output": 1, "z": 2},
  "transfer": {"numerator": "NUM", "denominator": "DEN", "period": "T"}})";

// SOFT: g unbounded, L in (0:inf), n in [1:8] exclude 4.
const std::string soft = R"({"model": "SOFT", "generics": [
  {"name": "g", "default": 1},
  {"name": "L", "default": 1, "range": {"low": 0, "low_inclusive": false}},
  {"name": "n", "default": 2, "range": {"low": 1, "high": 8, "high_inclusive": true},
   "exclude": [4]})" + tail;

// Holds one descriptor, parsed as the catalog is constructed, so load() has nothing to do. Lookups
// return a pointer into the catalog itself, which must therefore outlive each parse that uses it.
struct SoftCatalog : tolvan::ModelCatalog {
    // The :: is needed: a plain soft here would name the member being initialized, not the JSON
    // text.
    tolvan::ModelDescriptor soft = tolvan::parse_descriptor(::soft, "SOFT", "SOFT.json");
    void load(const std::string &, const std::string &) override {}
    const tolvan::ModelDescriptor *loaded(const std::string &name) override {
        return name == "soft" || name == "SOFT" ? &soft : nullptr;
    }
    const tolvan::ModelDescriptor *find(const std::string &name) override { return loaded(name); }
    std::string names() override { return "SOFT"; }
};

TEST(GenericRanges, DescriptorRangesAreReadAndWrittenAsTheSourceWritesThem) {
    SoftCatalog catalog;
    const auto &g = catalog.soft.generics;
    // g has no range object, so both ends come out infinite and open. n leaves out low_inclusive
    // and still prints "[", so a finite low end is inclusive unless the descriptor says otherwise.
    EXPECT_EQ(tolvan::range_text(g[0]), "(-inf:inf)");
    EXPECT_EQ(tolvan::range_text(g[1]), "(0:inf)");
    EXPECT_EQ(tolvan::range_text(g[2]), "[1:8] exclude 4");
    // The rows sit on the edges: -0.0 equals 0 and fails L's open end while 1e-300 passes, and 4
    // lies within [1:8] but is excluded. 0.0 / 0.0 is NaN, which compares false with both bounds,
    // so a check that only looked for value < low or value > high would let it in.
    const struct {
        int generic;
        double value;
        bool in;
    } values[] = {
        {0, -1e300, true}, {1, 0.0, false},       {1, -0.0, false}, {1, 1e-300, true},
        {2, 1.0, true},    {2, 8.0, true},        {2, 8.5, false},  {2, 4.0, false},
        {2, 0.5, false},   {1, 0.0 / 0.0, false},
    };
    for (const auto &v : values) {
        EXPECT_EQ(tolvan::in_range(g[static_cast<std::size_t>(v.generic)], v.value), v.in)
            << g[static_cast<std::size_t>(v.generic)].name << " = " << v.value;
    }
    // The first four have a field of the wrong JSON type. The last is well formed, but its default
    // 0 sits on the open end of its own range.
    const struct {
        std::string generic, message;
    } refused[] = {
        {R"({"name": "L", "default": 1, "range": [0, 1]})",
         "d.json: generic L: \"range\" must be an object {\"low\", \"high\"}"},
        {R"({"name": "L", "default": 1, "range": {"low": "0"}})",
         "d.json: generic L: \"low\" must be a number"},
        {R"({"name": "L", "default": 1, "range": {"low": 0, "low_inclusive": 1}})",
         "d.json: generic L: \"low_inclusive\" must be true or false"},
        {R"({"name": "L", "default": 1, "exclude": 1})",
         "d.json: generic L: \"exclude\" must be an array of numbers"},
        {R"({"name": "L", "default": 0, "range": {"low": 0, "low_inclusive": false}})",
         "d.json: generic L: its default 0 is not in its range (0:inf)"},
    };
    for (const auto &c : refused) {
        EXPECT_TRUE(throws_message<tolvan::InputError>(
            [&] {
                tolvan::parse_descriptor(R"({"model": "SOFT", "generics": [)" + c.generic + tail,
                                         "SOFT", "d.json");
            },
            c.message))
            << c.generic;
    }
}

TEST(GenericRanges, ValuesOutsideTheirRangeAreNetlistErrors) {
    const struct {
        std::string cards, message; // empty: read
    } cases[] = {
        {"X1 in out SOFT L=2 n=8 NUM=1 DEN=1 T=1m\n", ""},
        {"X1 in out SOFT L=0 NUM=1 DEN=1 T=1m\n", "t.cir:3: X1: L = 0 is not in its range (0:inf)"},
        {"X1 in out SOFT n=4 NUM=1 DEN=1 T=1m\n",
         "t.cir:3: X1: n = 4 is not in its range [1:8] exclude 4"},
        {".model m SOFT (L=-1 NUM=1 DEN=1 T=1m)\nX1 in out m\n",
         "t.cir:4: X1: L = -1 is not in its range (0:inf)"},
        {".param l=1\nX1 in out SOFT L={l-1} NUM=1 DEN=1 T=1m\n",
         "t.cir:4: X1: L = 0 is not in its range (0:inf)"},
        {".model m SOFT (n=9 NUM=1 DEN=1 T=1m)\nX1 in out m n=3\n", ""},
    };
    for (const auto &c : cases) {
        // Built anew for each case, so no case depends on what an earlier one left behind.
        SoftCatalog catalog;
        tolvan::ParseOptions options;
        options.models = &catalog;
        const std::string text = "ranges\nV1 in 0 DC 1\n" + c.cards + ".op\n";
        if (c.message.empty()) {
            EXPECT_NO_THROW(
                tolvan::parse_netlist(text, "t.cir", tolvan::read_netlist_file, options))
                << c.cards;
        } else {
            EXPECT_TRUE(throws_message<tolvan::InputError>(
                [&] { tolvan::parse_netlist(text, "t.cir", tolvan::read_netlist_file, options); },
                c.message))
                << c.cards;
        }
    }
}

// A step whose value leaves the range is refused where the step binds it.
TEST(GenericRanges, AStepOutsideTheRangeIsRefused) {
    SoftCatalog catalog;
    tolvan::ParseOptions options;
    options.models = &catalog;
    options.overrides = {{"l", 0.0}};
    const std::string text =
        "ranges\n.param l=1\nV1 in 0 DC 1\nX1 in out SOFT L={l} NUM=1 DEN=1 T=1m\n"
        ".step param l list 1 0\n.op\n";
    EXPECT_TRUE(throws_message<tolvan::InputError>(
        [&] { tolvan::parse_netlist(text, "t.cir", tolvan::read_netlist_file, options); },
        "t.cir:4: X1: L = 0 is not in its range (0:inf)"));
}

} // namespace
