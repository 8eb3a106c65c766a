// The column layouts of reflection files (the job's "HKL_T" code) and their reader. Free of Qt
// and of the reduction, so that the front end can preview a file with the same reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace komavil::reduction {

// The column layout of a reflection file, by the job's "HKL_T" code.
struct Layout {
    int code = 0;
    std::string_view description;          // the columns as the job form names them
    std::vector<std::string_view> columns; // whitespace-separated layouts; empty for code 0
    int h_column = 0;                      // index of h (k and l follow)
    int intensity_column = 0;              // index of the intensity (its sigma follows)
    bool integer_indices = true;
};

// The layout of a code, or nullptr for a code outside 0 to 8.
const Layout* layout_for(int hkl_type);

struct Reflection {
    int line = 0;  // line number in the reflection file, from 1
    int batch = 0; // code 0: the batch number after sigma, 0 when the line has none
    std::array<double, 3> hkl{};
    double intensity = 0;
    double sigma = 0;
};

// The columns of the instrument layouts (codes 2 to 7) beyond h k l I sigma, in degrees and
// Angstrom. Kept apart from `Reflection` so that the plain layouts pay nothing for them.
struct InstrumentColumns {
    std::int64_t numor = 0; // codes 2, 4, 5, 6: the scan number
    double gamma = 0;       // code 2: the detector's angle in the horizontal plane
    double nu = 0;          // code 2: its angle out of that plane
    // The measured 2theta: read (codes 3 and 7), twice theta (codes 4 to 6), and for the
    // normal-beam geometry of code 2 from cos 2theta = cos gamma cos nu.
    double two_theta = 0;
    double lambda = 0; // code 7: the wavelength of the reflection
    double absorption = 0;
    double tbar = 0; // code 7: the mean path length in the crystal
};

// Whether a layout carries the columns above.
inline bool has_instrument_columns(const Layout& layout) {
    return layout.code >= 2 && layout.code <= 7;
}

struct RejectedLine {
    int line = 0;
    std::string reason;
    std::string text; // UTF-8; a line that is not UTF-8 is taken as Latin-1
};

// Numbers a reader's LineWork attaches to a reflection, of its own meaning; `line` is its
// line, numbered on with the reflections when pieces are joined.
struct PieceTag {
    std::uint32_t value = 0;
    std::uint32_t line = 0;
    std::int32_t a = 0, b = 0;
};

struct ReflectionData {
    std::vector<Reflection> reflections;
    // Codes 2 to 7: the extra columns of each reflection, in step with `reflections`; empty
    // for the other layouts.
    std::vector<InstrumentColumns> instrument;
    std::vector<RejectedLine> rejected;
    int lines_read = 0;      // lines that held (or should have held) a reflection
    int end_line = 0;        // code 0: the line h = k = l = 0 that ended the data, 0 if none
    int lines_after_end = 0; // code 0: lines after that one, not read
    // Code 0: neither that line nor a line end after the last line, as a file cut short has.
    bool may_be_cut_short = false;
    // What a LineWork made of the reflections: numbers for each, and counts of its own;
    // joined with the pieces they came from, and dropped with them after the end line.
    std::vector<PieceTag> tags;
    std::array<int, 8> tallies{};
    // Rejections a LineWork wrote out itself, in line order, each the text that follows
    // "line N: " in the rejections' file (reason | text): `written_text` up to its `end`.
    // Spares a rejection's strings where there are many.
    struct WrittenRejection {
        int line = 0;
        std::size_t end = 0;
    };
    std::vector<WrittenRejection> written;
    std::string written_text;
};

// Reads the reflections of a file held in memory, in the given layout. Lines that cannot be
// used are kept in `rejected` with the reason; they do not stop the reading.
ReflectionData read_reflections(std::string_view text, const Layout& layout);

// Told how far a long read is, in per cent of the file; called when the figure grows.
using ReadProgress = std::function<void(int percent)>;

// Handed what each block of a file held, in the order of the lines: it may take the
// reflections and rejections away, so that a run need not hold the whole file's.
using BlockSink = std::function<void(ReflectionData& block)>;

// Takes each reflection of a file as it is read, in line order, on whichever thread reads its
// piece, in place of the reader's own keeping it: it puts what it makes of it into the piece
// (reflections, tags, rejections, tallies), which is then joined in order and handed to the
// sink (the line numbers still count from the piece's start until then). It may run while
// the sink takes earlier pieces: what it reads of what the sink changes needs a guard of its
// own, which read_piece can hold around the reading of a piece.
class LineWork {
public:
    virtual ~LineWork() = default;
    virtual void read_piece(const std::function<void()>& read) const { read(); }
    virtual void reflection(const Reflection& r, ReflectionData& piece) const = 0;
    // The fixed layout's usual lines in a row from `pos` (each of 28 or 32 columns and an LF),
    // numbered on from `number`, for a work that has a quicker way with them than a Reflection
    // each: it takes as many as it will and returns where it stopped (`pos` for none); the
    // reader reads the rest.
    virtual std::size_t usual_lines(std::string_view text, std::size_t pos, int& number,
                                    ReflectionData& piece) const {
        (void)text, (void)number, (void)piece;
        return pos;
    }
};

// The same for a file, read in blocks: plain text, UTF-16 with its byte order mark, or either
// compressed with gzip. Empty when it cannot be read, with `error` saying why in words that
// follow the file's name: "not found", "cannot be read: Is a directory", ...
std::optional<ReflectionData> read_reflection_file(const std::string& path, const Layout& layout,
                                                   std::string& error,
                                                   const ReadProgress& progress = {},
                                                   const BlockSink& sink = {},
                                                   const LineWork* work = nullptr);

// The same for a stream, read to its end first. `in.bad()` tells a read error afterwards.
ReflectionData read_reflections(std::istream& in, const Layout& layout);

// The warning for a file that may have been cut short (`may_be_cut_short`), for the listing
// and the run's messages.
std::string cut_short_warning(const ReflectionData& data);

// A reflection as the result files quote it: h, k, l (I5 each, or F10.4 for real indices),
// intensity and sigma (F14.4 each; a value too wide is written whole after one blank).
std::string reflection_text(const Reflection& r, bool integer_indices);
// The same, added to `out`.
void append_reflection_text(const Reflection& r, bool integer_indices, std::string& out);

// I/sigma of r with two decimals, as the rejection of an absence gives it, added to `out`:
// whole however large (merging accepts up to 1e300), with a point whatever the locale, and
// without a sign when it rounds to zero, so that -0.001 reads as 0.00 as 0.001 does.
void append_i_over_sigma(const Reflection& r, std::string& out);

} // namespace komavil::reduction
