// The files that ngspice's wrdata writes with wr_vecnames set: a line of
// vector names, then one row of numbers per point.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvan_test {

// The rows of numbers, after the line of names. A word in a row that is
// not a number fails the test (and gives no rows): nothing is read as 0 or
// left out.
inline std::vector<std::vector<double>> wrdata_rows(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        ADD_FAILURE() << path << ": no line of vector names";
        return {};
    }
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::vector<double> row;
        for (std::string cell; cells >> cell;) {
            char *end = nullptr;
            row.push_back(std::strtod(cell.c_str(), &end));
            if (end != cell.c_str() + cell.size()) {
                ADD_FAILURE() << path << ": '" << cell << "' is not a number, in\n" << line;
                return {};
            }
        }
        if (!row.empty()) {
            rows.push_back(row);
        }
    }
    return rows;
}

} // namespace tolvan_test
