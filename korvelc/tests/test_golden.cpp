// The generated units of two models, byte for byte: KORVEL (the shipped
// model's calls in its order) and SOFTLIM (a branch on analysis("ac"), a
// function and its derivative). A deliberate change of the emitter updates
// the golden files with korvelc itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "compile.h"

namespace {

std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Golden, GeneratedUnits) {
    for (const std::string name : {"KORVEL", "SOFTLIM"}) {
        const korvelc::Compiled c =
            korvelc::compile(read(std::string(KORVELC_MODELS_DIR) + "/" + name + ".va"));
        ASSERT_FALSE(c.error) << name << ": " << c.error->message;
        ASSERT_EQ(c.files.at(0).name, name + ".c");
        EXPECT_EQ(c.files[0].text, read(std::string(KORVELC_GOLDEN_DIR) + "/" + name + ".c"))
            << name;
    }
}

} // namespace
