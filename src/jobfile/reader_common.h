// Pieces shared by the job file reader and the twin-law reader.
#pragma once

#include "job/data_param.h"
#include "support/freeform.h"
#include "support/text.h"

#include <array>
#include <string>
#include <string_view>

namespace komavil::detail {

// The line from character column col (counted from 1) to its end; empty beyond its end.
inline std::string_view from_column(std::string_view line, std::size_t col) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
            if (++chars == col)
                return line.substr(i);
        }
    }
    return {};
}

// Nine values row by row, as the job file holds a matrix.
inline bool read_matrix(std::string_view stretch, Mat3& m) {
    std::array<float, 9> v{};
    if (!read_reals(stretch, v))
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = v[3 * i + j];
    return true;
}

// A text file holds no NUL character; a line with one (an image, a word processor's file,
// UTF-16 without its byte order mark) means the file is no job file at all.
inline bool is_text_line(std::string_view line) {
    return line.find('\0') == std::string_view::npos;
}

// Says where: a job file full of NULs is more likely a damaged copy than a picture.
inline std::string not_text_message(int line_number) {
    return "The Input Komavil File is not a text file: line " + std::to_string(line_number) +
           " holds a NUL byte!";
}

inline std::string read_failure_message(int line_number) {
    return "Error reading the Input Komavil File at line " + std::to_string(line_number) + "!";
}

} // namespace komavil::detail
