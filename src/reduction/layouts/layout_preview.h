// A look at the first lines of a reflection file in one layout, for the job form: what the
// layout reads there, what it cannot read, and which other layouts read the lines better.
// Free of Qt, with the reader komavil itself uses.
#pragma once

#include "reduction/layouts/reflection_layouts.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace komavil::reduction {

// The start of a file: at most max_lines lines and max_bytes bytes, so that a large file (or
// one without line ends) is never read whole.
struct FileHead {
    enum class Status { ok, missing, not_a_file, unreadable };
    Status status = Status::ok;
    std::string text;
    bool whole_file = false; // the text is the whole file
};

// Opens only regular files: a pipe or a device could block or never end.
FileHead read_file_head(const std::string& path, int max_lines, std::size_t max_bytes);

// How well a layout reads some lines.
struct LayoutFit {
    int lines = 0; // lines that held or should have held a reflection, the end line included
    int read = 0;  // of those, lines the layout reads (the fixed layout's end line counts)
    int exact = 0; // of those, lines whose columns are those of the layout, no more, no fewer
};

LayoutFit layout_fit(std::string_view text, const Layout& layout);

struct PreviewRow {
    int line = 0;
    std::vector<std::string> cells; // one per column
};

struct LayoutPreview {
    std::vector<std::string> columns; // as the layout names them
    std::vector<PreviewRow> rows;     // the first reflections
    int reflections = 0;              // reflections read in the text
    int lines_read = 0;
    int end_line = 0; // the fixed layout's line h = k = l = 0, 0 if none
    std::vector<RejectedLine> rejected;
    // Codes of the layouts that read the lines better than this one, best first; empty when
    // this one reads every line as it should.
    std::vector<int> better;
};

// The first `rows` reflections of text as the layout reads them, each column as the file writes
// it; indices, intensity and sigma as read where the layout makes more of the text.
LayoutPreview preview_layout(std::string_view text, const Layout& layout, std::size_t rows);

// What a run's lines say of its layout: signs that the file is written in another one. The
// lines a wrong layout cannot read are seldom random (the weak reflections whose negative
// intensity runs into l, say), so the run says so whatever the share rejected.
struct LayoutDoubt {
    int glued_lines = 0;           // rejected lines with numbers run together ("3-5.76448")
    bool glued_all_counted = true; // false: counted among the rejections kept only
    int glued_first_line = 0;
    std::string glued_word;
    int end_line = 0;        // a line h = k = l = 0 after which no line read
    int lines_after_end = 0; // lines rejected after it
    // The layouts the file's first lines read better in, as the job form's preview names them.
    std::vector<int> better;

    bool any() const { return glued_lines > 0 || lines_after_end > 0 || !better.empty(); }
};

// Judges the layout of a run from the head of its file (as read_file_head gives it), the lines
// it rejected (in line order; `all_kept`: every rejection is among them) and the line of the
// last reflection it read (0: not known, and text after an end line is not looked for).
LayoutDoubt layout_doubt(const Layout& layout, std::string_view head,
                         const std::vector<RejectedLine>& rejected, bool all_kept,
                         int last_reflection_line);

// The doubt as one sentence for the listing and the run summary; empty when there is none.
std::string layout_doubt_text(const LayoutDoubt& doubt, const Layout& layout);

} // namespace komavil::reduction
