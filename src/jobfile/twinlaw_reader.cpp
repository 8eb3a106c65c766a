/*
 * Reads a twin-law block into p until a TWIN_END line in any letter case, or to the end of the
 * lines. Each line is matched on its first eight characters, with its values taken from column 9
 * and cut at the first '!'. nmat is reset at entry. Any error is reported through messages, sets
 * exit_code to -1 and returns false.
 */
#include "jobfile/komavil_file.h"
#include "jobfile/reader_common.h"
#include "support/string_utilities.h"

namespace komavil {

bool read_twinlaw(JobFileLines& lines, JobParams& p, Messages& messages) {
    using detail::from_column;
    auto fail = [&](std::string_view message) {
        messages.error_message(message);
        p.exit_code = -1;
        return false;
    };

    p.nmat = 0;
    std::string raw;
    while (lines.next(raw)) {
        if (!detail::is_text_line(raw))
            return fail(detail::not_text_message(lines.line_number()));
        const std::string_view line = ltrim(raw);
        if (line.empty() || line.front() == '!' || line.front() == '#')
            continue;
        // The line up to its first "!": where the values of most lines are taken from.
        const std::size_t bang = line.find('!');
        const std::string_view body = bang == std::string_view::npos ? line : line.substr(0, bang);
        // For "TWIN_typ 2 ! note" the body trims to "TWIN_typ 2", so the values are " 2".
        const std::string_view values = from_column(rtrim(body), 9);
        const std::string_view key = line.substr(0, 8);

        if (key == "TWIN_nam") {
            // The name is taken from the whole line, so a '!' and the text after it stay in the
            // name.
            p.twin_name = ltrim(from_column(line, 9));
        } else if (key == "TWIN_typ") {
            if (!read_integers(values, std::span(&p.itwin, 1)))
                return fail("Error reading the TWIN law file, item: TWIN_typ");
            if (p.itwin < 1 || p.itwin > 3)
                return fail("Illegal TWIN_typ: It should be 1,2 or 3!");
        } else if (key == "TWIN_trf") {
            p.itransf = true;
            if (!detail::read_matrix(values, p.tr))
                return fail("Error reading the TWIN law file, item: TWIN_trf");
        } else if (key == "TWIN_mat") {
            // The record holds nmax domains; a further one would have nowhere to go.
            if (p.nmat >= nmax)
                return fail("Too many TWIN_mat lines: at most 24 domains!");
            // The count is raised before reading, so the first TWIN_mat fills twin[1].
            ++p.nmat;
            if (!detail::read_matrix(values, p.twin[p.nmat]))
                return fail("Error reading the TWIN law file, item: TWIN_mat");
        } else if (key == "TWIN_ubm") {
            p.iubm = true;
            if (!detail::read_matrix(values, p.ubm))
                return fail("Error reading the TWIN law file, item: TWIN_ubm");
        } else if (key == "TWIN_mac") {
            p.machine = ltrim(values);
        } else if (key == "TWIN_spg") {
            p.iSPg = true;
            p.twin_SpG = ltrim(values);
        } else if (u_case(key) == "TWIN_END") {
            // The block opens on "TWIN" in any letter case; it closes the same way.
            return true;
        }
    }
    // A read failure reports the line after the last one read, which is the one that failed.
    if (lines.failed())
        return fail(detail::read_failure_message(lines.line_number() + 1));
    return true;
}

} // namespace komavil
