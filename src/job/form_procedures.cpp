#include "job/form_procedures.h"

#include "job/identifiers.h"
#include "jobfile/komavil_file.h"
#include "shell/file_dialogs.h"
#include "support/number_format.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace komavil {

namespace {

// The fifteen controls of the twin section, in the order they are switched.
constexpr std::array twin_controls{ID_L1,      ID_L2,       ID_L3,      ID_L4,      ID_L5,
                                   ID_L6,      ID_L7,       ID_TWINnam, ID_TWINmac, ID_TWINtyp,
                                   ID_TWINspg, ID_TWINnmat, ID_TWINmat, ID_TWINubm, ID_TWINtrf};

std::string domain_label(int k) {
    return "Domain " + std::to_string(k);
}

// A formatted number or row of numbers goes into its field without its trailing blanks.
std::string field_text(const std::string& formatted) {
    return std::string(rtrim(formatted));
}

// Real-number fields show the number alone; how a field aligns it is the form's business.
std::string real_field_text(const std::string& formatted) {
    return std::string(ltrim(rtrim(formatted)));
}

bool is_blank(std::string_view s) {
    return rtrim(s).empty();
}

// The smallest magnitude of a domain matrix's determinant that Save takes.
constexpr double min_domain_determinant = 0.001;

double determinant(const Mat3& m) {
    return double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
           double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[1][2]) * m[2][0]) +
           double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0]);
}

Mat3 to_matrix(const std::array<float, 9>& v) {
    Mat3 m{};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            m[r][col] = v[3 * r + col];
    return m;
}

// Reads the numbers of a numeric form text, the whole of it: a number at the end of a long
// text counts like any other.
template <std::size_t N>
int count_numbers(FormContext& c, std::string_view text, std::array<float, N>& vet) {
    std::array<int, N> ivet{};
    return getnum(text, vet, ivet, c.string_errors);
}

template <std::size_t N> int count_numbers(FormContext& c, int id, std::array<float, N>& vet) {
    return count_numbers(c, c.form.get_string(id), vet);
}

void fail(FormContext& c, std::string_view message) {
    c.messages.error_message(message);
    c.p.exit_code = 1;
}

// A real-number field that may be left blank: blank, the value is not given; otherwise it must
// hold one finite number. Returns false, having said why with message, when it does not.
bool read_optional_real(FormContext& c, int id, float& value, bool& given,
                        std::string_view message) {
    given = false;
    if (is_blank(c.form.get_string(id)))
        return true;
    const auto read = c.form.get_real(id);
    if (!read) {
        fail(c, message);
        return false;
    }
    value = *read;
    given = true;
    return true;
}

// A matrix field that may be left blank: blank, the matrix is zero and not given; otherwise it
// must hold nine numbers. Returns false, having said why with message, when it does not.
bool read_optional_matrix(FormContext& c, int id, Mat3& m, bool& given, std::string_view message) {
    given = false;
    if (is_blank(c.form.get_string(id))) {
        m = Mat3{};
        return true;
    }
    std::array<float, 9> vet{};
    if (count_numbers(c, id, vet) != 9 || !fits_matrix_fields(to_matrix(vet))) {
        fail(c, message);
        return false;
    }
    m = to_matrix(vet);
    given = true;
    return true;
}

// One step of the domain count from nmat to n (n = nmat + 1 or nmat - 1, or equal).
void step_domain_count(FormContext& c, int n) {
    JobParams& p = c.p;
    JobForm& f = c.form;
    if (p.nmat == 0 && n == 0)
        return;
    if (n < p.nmat) {
        c.hidden_domains[p.nmat] = f.grid_get_cell_string(ID_TWINmat, 1, p.nmat);
        if (n >= 3) {
            f.grid_delete_rows(ID_TWINmat, p.nmat, 1);
        } else {
            f.grid_put_cell_string(ID_TWINmat, 1, p.nmat, " ");
            f.grid_state_cell(ID_TWINmat, 1, p.nmat, Disabled);
            f.grid_label_row(ID_TWINmat, p.nmat, " ");
        }
    } else {
        if (n > 3)
            f.grid_rows(ID_TWINmat, n);
        else
            f.grid_state_cell(ID_TWINmat, 1, n, Enabled);
        f.grid_label_row(ID_TWINmat, n, domain_label(n));
        if (auto& kept = c.hidden_domains[n]) {
            f.grid_put_cell_string(ID_TWINmat, 1, n, *kept);
            kept.reset();
        }
    }
    p.nmat = n;
}

} // namespace

void write_dialog_info(FormContext& c) {
    const JobParams& p = c.p;
    JobForm& f = c.form;

    c.hidden_domains = {};
    f.put_string(ID_CodeFile, p.Codefile.str());
    f.put_string(ID_TITLE, p.title.str());
    f.put_checkbox(ID_Powder, p.powder);
    f.put_string(ID_CELL, p.cell_given ? field_text(cell_text(p.cel, p.ang)) : std::string());
    f.put_string(ID_Space, p.spgr.str());
    // A value the job does not give shows its default as a greyed hint, never as text that a
    // Save would take for the user's.
    f.put_real_text(ID_WAVE, p.wave_given ? real_field_text(wave_text(p.wavel)) : std::string());
    f.put_string(ID_RefFile, p.file_dat.str());
    f.put_option(ID_HKLFormat, p.hkl_type + 1);
    f.put_string(ID_TRANSF, p.transf_ind ? field_text(transf_text(p.transhkl)) : std::string());
    f.put_checkbox(ID_Friedel, p.Friedel);
    f.put_real_text(ID_Scale,
                    p.scale_given ? real_field_text(scale_text(p.scal_fact)) : std::string());
    f.put_string(ID_KV, p.prop ? field_text(kvector_text(p.kv)) : std::string());
    // Averaging over K-domains needs a propagation vector: the box is ticked only with one.
    f.put_checkbox(ID_KDOM, p.domain && p.prop);

    // The twin section always shows this job's twin law, even while greyed: left alone, it
    // would keep an earlier job's values, which ticking Twin and saving would adopt.
    f.put_checkbox(ID_TWin, p.twinned);
    f.put_string(ID_TWINnam, p.twin_name.str());
    f.put_string(ID_TWINmac, p.machine.str());
    f.put_option(ID_TWINtyp, p.itwin);
    f.put_string(ID_TWINspg, p.iSPg ? p.twin_SpG.str() : std::string());
    f.put_string(ID_TWINubm, p.iubm ? field_text(matrix10_text(p.ubm)) : std::string());
    f.put_string(ID_TWINtrf, p.itransf ? field_text(matrix10_text(p.tr)) : std::string());
    const int nmat = std::clamp(p.nmat, 0, nmax);
    f.put_integer(ID_TWINnmat, nmat);

    f.grid_rows(ID_TWINmat, std::max(nmat, 3));
    for (int k = 1; k <= nmat; ++k) {
        f.grid_label_row(ID_TWINmat, k, domain_label(k));
        f.grid_state_cell(ID_TWINmat, 1, k, Enabled);
        f.grid_put_cell_string(ID_TWINmat, 1, k, field_text(matrix10_text(p.twin[k])));
    }
    // The rows shown beyond the domain count are empty: stepping the count up must give a
    // new domain, not an earlier job's matrix.
    for (int k = nmat + 1; k <= 3; ++k) {
        f.grid_label_row(ID_TWINmat, k, " ");
        f.grid_state_cell(ID_TWINmat, 1, k, DialogReadOnly);
        f.grid_put_cell_string(ID_TWINmat, 1, k, std::string());
    }

    for (int id : twin_controls)
        f.field_state(id, p.twinned ? Enabled : Disabled);
    // A twin law without domains has its grid greyed until the Twin box is ticked again.
    if (p.twinned && nmat == 0)
        f.field_state(ID_TWINmat, Disabled);
}

void evento_fieldchanged(FormContext& c) {
    JobParams& p = c.p;
    JobForm& f = c.form;
    const int left = p.mensaje.VALUE1;
    const int entered = p.mensaje.VALUE2;

    if (left == ID_KV) {
        std::array<float, 3> vet{};
        p.prop = count_numbers(c, ID_KV, vet) == 3;
        // Without a vector there is nothing to average over: the tick goes at once, so the
        // box never shows a choice that Save would not keep.
        if (!p.prop)
            f.put_checkbox(ID_KDOM, false);
    }

    c.menu.menu_set_state(ID_F_Save, true);
    c.menu.menu_set_state(ID_Run, false);

    if (left != entered)
        return;

    switch (entered) {
    case ID_KDOM:
        if (!f.get_checkbox(ID_KDOM) || !p.prop)
            f.put_checkbox(ID_KDOM, false);
        break;
    case ID_TWin:
        if (!f.get_checkbox(ID_TWin)) {
            for (int id : twin_controls)
                f.field_state(id, Disabled);
        } else {
            for (int id : twin_controls) {
                if (id == ID_TWINubm || id == ID_TWINtrf)
                    continue;
                f.field_state(id, Enabled);
            }
            for (int i = 1; i <= p.nmat; ++i) {
                f.grid_state_cell(ID_TWINmat, 1, i, Enabled);
                f.grid_label_row(ID_TWINmat, i, domain_label(i));
            }
            for (int i = p.nmat + 1; i <= 3; ++i) {
                f.grid_state_cell(ID_TWINmat, 1, i, Disabled);
                f.grid_label_row(ID_TWINmat, i, " ");
            }
            f.field_state(ID_TWINubm, Enabled);
            f.field_state(ID_TWINtrf, Enabled);
        }
        break;
    case ID_TWINnmat: {
        // A typed value may jump by more than one: go there one step at a time, so the grid
        // ends as the spin arrows would have left it.
        const int n = std::clamp(f.get_integer(ID_TWINnmat), 0, nmax);
        if (n == p.nmat) {
            step_domain_count(c, n);
        } else {
            while (p.nmat != n)
                step_domain_count(c, p.nmat < n ? p.nmat + 1 : p.nmat - 1);
        }
        break;
    }
    default:
        break;
    }
}

void evento_pushbutton(FormContext& c) {
    if (c.p.mensaje.VALUE1 != ID_Browse)
        return;
    FileSelection selection;
    selection.mode = FileSelection::Mode::Open;
    selection.title = "Select Reflections Files";
    // The two patterns of old first; then the compressed files komavil reads as they are, and
    // any file, for the layouts whose files are named otherwise.
    selection.filter = "Reflection Files (*.hkl);;*.int;;Compressed Reflection Files (*.hkl.gz);;"
                       "All Files (*)";
    selection.default_suffix = "hkl";
    // The current directory stays the job's: Print, View and Run act on the job's own files.
    const auto chosen = c.dialogs.select_file(selection);
    if (!chosen)
        return;
    // The whole path, however long: a cut one would name another file.
    c.form.put_string(ID_RefFile, std::string(rtrim(*chosen)));
    c.menu.menu_set_state(ID_F_Save, true);
    c.menu.menu_set_state(ID_Run, false);
}

void read_dialog_info(FormContext& c) {
    JobParams& p = c.p;
    JobForm& f = c.form;

    p.Codefile = f.get_string(ID_CodeFile);
    p.title = f.get_string(ID_TITLE);
    p.powder = f.get_checkbox(ID_Powder);

    {
        std::array<float, 9> vet{};
        // Six numbers, each of which its job file field can hold.
        if (count_numbers(c, ID_CELL, vet) == 6 && fits_fixed_fields({vet[0], vet[1], vet[2]}, 6) &&
            fits_fixed_fields({vet[3], vet[4], vet[5]}, 4, true)) {
            p.cel = {vet[0], vet[1], vet[2]};
            p.ang = {vet[3], vet[4], vet[5]};
            p.cell_given = true;
        } else {
            p.cell_given = false;
            return fail(c, "Bad Cell Parameters were introduced!");
        }
    }

    p.spgr = f.get_string(ID_Space);
    if (!read_optional_real(c, ID_WAVE, p.wavel, p.wave_given, "Bad Wavelength parameter!"))
        return;
    // A wavelength that is not positive gives no Bragg angle; one too wide for its field
    // would be saved as asterisks.
    if (p.wave_given && !(p.wavel > 0 && fits_fixed_fields({p.wavel}, 5))) {
        p.wave_given = false;
        return fail(c, "Bad Wavelength parameter!");
    }
    p.file_dat = f.get_string(ID_RefFile);
    // A list with no entry selected (a layout code the list does not hold) keeps the code.
    if (const int entry = f.get_menu(ID_HKLFormat); entry >= 1)
        p.hkl_type = entry - 1;
    // A kept code too wide for its columns would be saved as asterisks.
    if (!fits_layout_code(p.hkl_type))
        return fail(c, "Bad HKL Format parameter!");

    if (is_blank(f.get_string(ID_TRANSF))) {
        p.transf_ind = false;
    } else {
        std::array<float, 9> vet{};
        if (count_numbers(c, ID_TRANSF, vet) == 9 && fits_matrix_fields(to_matrix(vet))) {
            p.transhkl = to_matrix(vet);
            p.transf_ind = true;
        } else {
            p.transf_ind = false;
            return fail(c, "Incorrect Transformation Matrix!");
        }
    }

    p.Friedel = f.get_checkbox(ID_Friedel);
    if (!read_optional_real(c, ID_Scale, p.scal_fact, p.scale_given, "Bad Scale Factor parameter!"))
        return;
    // A scale too small leaves every intensity 0 and every observation rejected; komavil
    // refuses it, so Save does too.
    if (p.scale_given && !usable_scale_factor(p.scal_fact)) {
        p.scale_given = false;
        return fail(c, "Bad Scale Factor parameter!");
    }

    if (is_blank(f.get_string(ID_KV))) {
        p.prop = false;
    } else {
        std::array<float, 9> vet{};
        if (count_numbers(c, ID_KV, vet) == 3 && fits_fixed_fields({vet[0], vet[1], vet[2]}, 4)) {
            p.kv = {vet[0], vet[1], vet[2]};
            p.prop = true;
        } else {
            p.prop = false;
            return fail(c, "Incorrect Propagation Vector!");
        }
    }
    // Averaging over K-domains is kept only together with the vector it needs.
    p.domain = p.prop && f.get_checkbox(ID_KDOM);

    if (!f.get_checkbox(ID_TWin)) {
        p.twinned = false;
        return;
    }

    p.twin_name = f.get_string(ID_TWINnam);
    p.machine = f.get_string(ID_TWINmac);
    if (const std::string spg = f.get_string(ID_TWINspg); !is_blank(spg)) {
        p.twin_SpG = spg;
        p.iSPg = true;
    } else {
        p.iSPg = false;
    }
    // A twin law needs its type: without one the job file could not be read back.
    if (const int entry = f.get_menu(ID_TWINtyp); entry >= 1)
        p.itwin = entry;
    else
        return fail(c, "Bad Twin Type parameter!");
    // The spin holds 0 to 24; never address a domain beyond the last.
    p.nmat = std::clamp(f.get_integer(ID_TWINnmat), 0, nmax);

    for (int i = 1; i <= p.nmat; ++i) {
        // A domain is a rotation of the crystal: an empty row (all zeros) or a singular
        // matrix would send every reflection to nothing.
        std::array<float, 9> vet{};
        const std::string cell = f.grid_get_cell_string(ID_TWINmat, 1, i);
        if (is_blank(cell) || count_numbers(c, cell, vet) != 9)
            return fail(c, "Bad TWIN Matrix parameters!");
        const Mat3 m = to_matrix(vet);
        if (!fits_matrix_fields(m) || !(std::fabs(determinant(m)) >= min_domain_determinant))
            return fail(c, "Bad TWIN Matrix parameters!");
        p.twin[i] = m;
    }

    if (!read_optional_matrix(c, ID_TWINubm, p.ubm, p.iubm, "Bad UB Matrix parameters!"))
        return;
    // A bad UB transformation is a form error like the others: the user is back at the form
    // with what was typed, rather than the program ending and the job being lost.
    if (!read_optional_matrix(c, ID_TWINtrf, p.tr, p.itransf, "Bad UB-Tranf Vector parameters!"))
        return;

    p.twinned = true;
}

} // namespace komavil
