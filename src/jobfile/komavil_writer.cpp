/*
 * Builds the text of a Komavil job file from a JobParams record and saves it. komavil_file_text
 * writes one keyword line per item, and unwritable_value_message first checks every number that
 * goes into a fixed-width field. write_komavil_file_at runs that check before composing the text,
 * so a record with a value that would not fit is reported and not written. A failed save is
 * reported with the path and the system's reason. Either failure sets exit_code to -1.
 */
#include "jobfile/komavil_file.h"
#include "jobfile/safe_file.h"
#include "support/number_format.h"

#include <cmath>
#include <cstring>

namespace komavil {

namespace {

// Every line is the keyword, one blank and the value; with no value, as for NFRDL or POWDER, the
// line is the keyword followed by a single blank.
void put_line(std::string& out, std::string_view keyword, std::string_view value = {}) {
    out.append(keyword);
    out += ' ';
    out.append(value);
    out += '\n';
}

// A text value on its keyword's line. A line break inside it (a pasted text can hold one)
// would start a line of its own that reads back as a keyword, so it is written as a blank.
void put_text_line(std::string& out, std::string_view keyword, std::string_view text) {
    std::string value(text);
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    put_line(out, keyword, rtrim(value));
}

// Joins the values as 12-character fields with no separator, so three cell lengths at 6 decimals
// make one 36-character run. fits_fixed_fields must approve the values first, or two neighbouring
// numbers could run together.
std::string fixed_fields(std::initializer_list<float> values, int decimals) {
    std::string s;
    for (float v : values)
        s += format_fixed(v, 12, decimals);
    return s;
}

// The matrix as format_matrix lays it out with width 12 and 4 decimals, with its trailing blanks
// cut.
std::string matrix(const Mat3& m) {
    return std::string(rtrim(format_matrix(m, 12, 4)));
}

} // namespace

// TITLE, INPFIL, OUTFIL and HKL_T are always written. Every other keyword appears only when its
// flag in p is set, or, for SPGR, when the text is not empty.
std::string komavil_file_text(const JobParams& p) {
    std::string out;
    put_text_line(out, "TITLE", p.title);
    put_text_line(out, "INPFIL", p.file_dat);
    put_text_line(out, "OUTFIL", p.Codefile);
    // The cell lengths at 6 decimals and then the angles at 4 go on one line, which is why the
    // check passes after_field for the angles.
    if (p.cell_given)
        put_line(out, "CELL",
                 rtrim(fixed_fields({p.cel[0], p.cel[1], p.cel[2]}, 6) +
                       fixed_fields({p.ang[0], p.ang[1], p.ang[2]}, 4)));
    if (!p.spgr.empty())
        put_text_line(out, "SPGR", p.spgr);
    if (p.wave_given)
        put_line(out, "WAVE", rtrim(format_fixed(p.wavel, 12, 5)));
    put_line(out, "HKL_T", format_integer(p.hkl_type, 4));
    if (p.transf_ind)
        put_line(out, "TRANSF", matrix(p.transhkl));
    // NFRDL is written when Friedel is false, that is, when Friedel mates are to be kept apart.
    if (!p.Friedel)
        put_line(out, "NFRDL");
    if (p.scale_given)
        put_line(out, "SCALE", format_general_12_4(p.scal_fact)); // keeps its trailing blanks
    if (p.powder)
        put_line(out, "POWDER");
    if (p.eps_given)
        put_line(out, "EPSIL", format_fixed(p.epsg, 12, 4));
    if (p.prop)
        put_line(out, "KVEC", fixed_fields({p.kv[0], p.kv[1], p.kv[2]}, 4));
    if (p.domain)
        put_line(out, "DOMAIN");
    // The block holds what read_twinlaw accepts: optional TWIN_trf and TWIN_ubm, one TWIN_mat per
    // domain and TWIN_end to close it.
    if (p.twinned) {
        put_line(out, "TWIN");
        put_text_line(out, "TWIN_nam", p.twin_name);
        put_line(out, "TWIN_typ", format_integer(p.itwin, 4));
        if (p.itransf)
            put_line(out, "TWIN_trf", matrix(p.tr));
        // Domains are stored from index 1, so nmat 3 writes twin[1], twin[2] and twin[3]. The nmax
        // bound stops a larger count from reading past the array.
        for (int k = 1; k <= p.nmat && k <= nmax; ++k)
            put_line(out, "TWIN_mat", matrix(p.twin[k]));
        if (p.iubm)
            put_line(out, "TWIN_ubm", matrix(p.ubm));
        put_text_line(out, "TWIN_mac", p.machine);
        if (p.iSPg)
            put_text_line(out, "TWIN_spg", p.twin_SpG);
        put_line(out, "TWIN_end");
    }
    return out;
}

// Formats each value the way writing will and rejects NaN, infinity and any field holding '*'. A
// field that follows another must start with a blank, or it would join the previous number when
// read back. after_field says whether the first value already follows a field.
bool fits_fixed_fields(std::initializer_list<float> values, int decimals, bool after_field) {
    bool follows = after_field;
    for (float v : values) {
        if (!std::isfinite(v))
            return false;
        const std::string field = format_fixed(v, 12, decimals);
        if (field.find('*') != std::string::npos || (follows && field.front() != ' '))
            return false;
        follows = true;
    }
    return true;
}

bool fits_matrix_fields(const Mat3& m) {
    return fits_fixed_fields(
        {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]}, 4);
}

// A code too wide for its 4-character field shows up as '*'.
bool fits_layout_code(int hkl_type) {
    return format_integer(hkl_type, 4).find('*') == std::string::npos;
}

// NaN, infinity and any magnitude below min_scale_factor are refused.
bool usable_scale_factor(float scale) {
    return std::isfinite(scale) && std::fabs(scale) >= min_scale_factor;
}

// Checks the items in the order komavil_file_text writes them, and only those the record marks as
// present. It returns the message for the first bad one, or an empty string when all of them fit.
std::string unwritable_value_message(const JobParams& p) {
    if (p.cell_given && !(fits_fixed_fields({p.cel[0], p.cel[1], p.cel[2]}, 6) &&
                          fits_fixed_fields({p.ang[0], p.ang[1], p.ang[2]}, 4, true)))
        return "Bad Cell Parameters were introduced!";
    // A wavelength that is not positive gives no Bragg angle: the reduction cannot use it.
    if (p.wave_given && !(fits_fixed_fields({p.wavel}, 5) && p.wavel > 0))
        return "Bad Wavelength parameter!";
    if (!fits_layout_code(p.hkl_type))
        return "Bad HKL Format parameter!";
    if (p.transf_ind && !fits_matrix_fields(p.transhkl))
        return "Incorrect Transformation Matrix!";
    if (p.scale_given && !usable_scale_factor(p.scal_fact))
        return "Bad Scale Factor parameter!";
    if (p.eps_given && !fits_fixed_fields({p.epsg}, 4))
        return "Bad EPSIL parameter!";
    if (p.prop && !fits_fixed_fields({p.kv[0], p.kv[1], p.kv[2]}, 4))
        return "Incorrect Propagation Vector!";
    if (p.twinned) {
        if (p.itransf && !fits_matrix_fields(p.tr))
            return "Bad UB-Tranf Vector parameters!";
        for (int k = 1; k <= p.nmat && k <= nmax; ++k)
            if (!fits_matrix_fields(p.twin[k]))
                return "Bad TWIN Matrix parameters!";
        if (p.iubm && !fits_matrix_fields(p.ubm))
            return "Bad UB Matrix parameters!";
    }
    return {};
}

void write_komavil_file_at(const std::filesystem::path& path, JobParams& p, Messages& messages) {
    // Checking first means nothing at all is written when any value would not fit its field.
    if (const std::string bad = unwritable_value_message(p); !bad.empty()) {
        messages.error_message(bad);
        p.exit_code = -1;
        return;
    }
    // The call returns an errno value, which strerror turns into the reason. For an empty path the
    // message gives "no file name was given" instead, and no path.
    if (const int error = replace_file_contents_error(path, komavil_file_text(p)); error != 0) {
        messages.error_message(
            with_file_and_reason("Save procedure was impossible for the Input Komavil File!",
                                 path.empty() ? std::string() : shown_path(path),
                                 path.empty() ? "no file name was given" : std::strerror(error)));
        p.exit_code = -1;
    }
}

void write_komavil_file(JobParams& p, Messages& messages) {
    write_komavil_file_at(std::filesystem::path(p.file_inp.str()), p, messages);
}

} // namespace komavil
