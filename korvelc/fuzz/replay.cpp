// The fuzz property over the model sources and many deterministic mutations
// of them (truncations, byte replacements from the subset's own characters,
// duplicated spans), in the ordinary build: replay FILE.va...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_target.h"

namespace {

// A small fixed generator: the same mutations on every run.
std::uint64_t next(std::uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

} // namespace

int main(int argc, char **argv) {
    const std::string alphabet = "()[]{};,:?=<>+-*/!@`\"$ \n0123456789.eEkmuV_azKT";
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    long inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string seed = s.str();
        if (seed.empty()) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 1;
        }
        korvelc::check_one_input(seed);
        for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
            korvelc::check_one_input(std::string_view(seed).substr(0, cut));
        }
        for (int k = 0; k < 3000; ++k) {
            std::string m = seed;
            const int edits = 1 + static_cast<int>(next(state) % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = next(state) % m.size();
                switch (next(state) % 3) {
                case 0:
                    m[at] = alphabet[next(state) % alphabet.size()];
                    break;
                case 1:
                    m.erase(at, 1 + next(state) % 8);
                    break;
                default:
                    m.insert(at, m.substr(next(state) % m.size(), 1 + next(state) % 16));
                }
                if (m.empty()) {
                    m = " ";
                }
            }
            korvelc::check_one_input(m);
        }
        inputs += static_cast<long>(seed.size()) + 3001;
    }
    std::printf("replay: %ld inputs, each one diagnostic line or four files\n", inputs);
    return 0;
}
