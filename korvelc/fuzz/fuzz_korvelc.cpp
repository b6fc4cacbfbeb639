// libFuzzer target: the whole compiler over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    korvelc::check_one_input(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
