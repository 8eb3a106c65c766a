// The yardstick of the reduction's benchmark: the least a program must do to read an HKLF 4
// file (3I4,2F8.2), written plainly, single-threaded, with nothing kept. Each line's h, k, l,
// F^2 and sigma are taken from their columns; the count and a sum over them are printed, so
// that no step can be left out by the compiler. Kept as it was first written, so that figures
// taken at different times measure against the same thing.
//   bench_minimal_parse FILE

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A fixed-width integer field: blanks, an optional sign, digits.
long integer_field(const char* p, int width) {
    long value = 0;
    bool negative = false;
    for (int i = 0; i < width; ++i) {
        const char c = p[i];
        if (c == '-')
            negative = true;
        else if (c >= '0' && c <= '9')
            value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// A fixed-width real field with a point (F8.2 as the file writes it).
double real_field(const char* p, int width) {
    long digits = 0;
    double scale = 1;
    bool negative = false, point = false;
    for (int i = 0; i < width; ++i) {
        const char c = p[i];
        if (c == '-') {
            negative = true;
        } else if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = digits * 10 + (c - '0');
            if (point)
                scale *= 10;
        }
    }
    const double value = static_cast<double>(digits) / scale;
    return negative ? -value : value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_minimal_parse FILE\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    std::size_t held = 0;
    long lines = 0;
    long index_sum = 0;
    double value_sum = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, in);
        const std::size_t size = held + got;
        std::size_t start = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (buffer[i] != '\n')
                continue;
            const char* line = buffer.data() + start;
            if (i - start >= 28) {
                index_sum += integer_field(line, 4) + integer_field(line + 4, 4) +
                             integer_field(line + 8, 4);
                value_sum += real_field(line + 12, 8) + real_field(line + 20, 8);
                ++lines;
            }
            start = i + 1;
        }
        held = size - start;
        for (std::size_t i = 0; i < held; ++i)
            buffer[i] = buffer[start + i];
        if (got == 0)
            break;
    }
    std::fclose(in);
    std::printf("%ld lines, index sum %ld, value sum %.2f\n", lines, index_sum, value_sum);
    return 0;
}
