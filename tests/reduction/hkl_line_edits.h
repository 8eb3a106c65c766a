// A reflection file of fixed columns (3I4, 2F8.2) with some lines given another I or sigma, for
// the tests that feed absurd values to a whole run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace komavil::testing_process {

struct LineEdit {
    std::size_t line;      // from 1
    const char* intensity; // as written, or null for the line's own
    const char* sigma;
};

inline std::string with_edits(const std::string& hkl, const std::vector<LineEdit>& edits) {
    std::istringstream in(hkl);
    std::string out, line;
    for (std::size_t n = 1; std::getline(in, line); ++n) {
        const auto e = std::find_if(edits.begin(), edits.end(),
                                    [&](const LineEdit& x) { return x.line == n; });
        if (e != edits.end() && line.size() >= 28) {
            char text[64];
            std::snprintf(text, sizeof text, "%s%8s%8s", line.substr(0, 12).c_str(),
                          e->intensity ? e->intensity : line.substr(12, 8).c_str(),
                          e->sigma ? e->sigma : line.substr(20, 8).c_str());
            line = text;
        }
        out += line + '\n';
    }
    return out;
}

} // namespace komavil::testing_process
