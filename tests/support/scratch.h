// Scratch paths for tests: in the test temporary folder, with a tag unique
// to this process, so that the suites of two build trees can run at once
// without removing each other's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

inline std::filesystem::path scratch_path(const std::string &name) {
    static const std::string tag = [] {
        std::random_device device;
        const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
        return std::to_string(bits);
    }();
    return std::filesystem::path(::testing::TempDir()) / (name + "_" + tag);
}
