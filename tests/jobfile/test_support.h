// Helpers shared by the job file tests: a scratch directory, recorded messages, file access.
#pragma once

#include "../recording_messages.h"
#include "../scratch_dir.h"
#include "job/data_param.h"
#include "support/io_messages.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace komavil::test {

// A scratch folder, made current for the test's lifetime.
class ScratchDir : public ::komavil::testing_support::ScratchDir {
private:
    ::komavil::testing_support::CurrentDir current_{path()};
};

using ::komavil::testing::RecordingMessages;

// Opens in binary mode, so the bytes come back with no newline translation; a file that cannot be
// opened gives an empty string.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so the file holds exactly these bytes afterwards; a file that does not exist
// yet is created.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only the file names of the folder's direct entries, with no recursion, sorted and without
// duplicates by the set. A missing folder makes the directory iterator throw.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Splits on '\n' only: a final newline adds no empty line, so "a\nb\n" gives {"a", "b"}. A '\r'
// stays at the end of its line.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every field of the record as text, one per line, for comparing two records with a readable
// difference. Reals in their shortest exact form.
inline std::string describe(const JobParams& p) {
    std::ostringstream out;
    // std::to_chars without a precision writes the shortest text that reads back as the same
    // float, e.g. 1.5406f as "1.5406"; 32 bytes are ample for any float.
    auto real = [&](float v) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out << ' ' << std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
    };
    // Name, then the nine values row by row, on one line.
    auto mat = [&](const char* name, const Mat3& m) {
        out << name;
        for (const auto& row : m)
            for (float v : row)
                real(v);
        out << '\n';
    };
    out << "Codefile " << p.Codefile.str() << "\nfile_inp " << p.file_inp.str() << "\nfile_dat "
        << p.file_dat.str() << "\nfile_out " << p.file_out.str() << "\ntitle " << p.title.str()
        << "\nspgr " << p.spgr.str() << "\ntwin_name " << p.twin_name.str() << "\ntwin_SpG "
        << p.twin_SpG.str() << "\nmachine " << p.machine.str() << '\n';
    out << "cel";
    for (float v : p.cel)
        real(v);
    out << "\nang";
    for (float v : p.ang)
        real(v);
    out << "\nkv";
    for (float v : p.kv)
        real(v);
    out << "\nwavel";
    real(p.wavel);
    out << "\nscal_fact";
    real(p.scal_fact);
    out << "\nepsg";
    real(p.epsg);
    out << "\nhkl_type " << p.hkl_type << "\nitwin " << p.itwin << "\nnmat " << p.nmat
        << "\nexit_code " << p.exit_code << '\n';
    mat("transhkl", p.transhkl);
    mat("ubm", p.ubm);
    mat("tr", p.tr);
    // Runs from 0 through nmax inclusive, so every slot of twin is compared, unused ones included.
    for (int k = 0; k <= nmax; ++k)
        mat(("twin" + std::to_string(k)).c_str(), p.twin[static_cast<std::size_t>(k)]);
    // The flags print as 0 or 1, since the stream is not set to boolalpha.
    out << "flags Friedel " << p.Friedel << " cell " << p.cell_given << " wave " << p.wave_given
        << " transf " << p.transf_ind << " scale " << p.scale_given << " eps " << p.eps_given
        << " prop " << p.prop << " domain " << p.domain << " powder " << p.powder << " twinned "
        << p.twinned << " iSPg " << p.iSPg << " iubm " << p.iubm << " itransf " << p.itransf
        << '\n';
    return out.str();
}

// Identity matrix, used for the transformation and the first twin matrix of the worked example.
inline constexpr Mat3 unit_matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The twinned job of the format's worked example, and its file of 18 lines.
inline JobParams worked_example_job() {
    // Each value set here has one line in worked_example_text, and each value that the text gives
    // sets its *_given flag too.
    JobParams p;
    p.title = "Twinned sample test";
    p.file_dat = "crystal.hkl";
    p.Codefile = "crystal";
    p.cel = {8.6543f, 8.6543f, 12.3456f};
    p.ang = {90, 90, 120};
    p.cell_given = true;
    p.spgr = "P 3 2 1";
    p.wavel = 1.5406f;
    p.wave_given = true;
    p.hkl_type = 1;
    p.transhkl = unit_matrix;
    p.transf_ind = true;
    p.scal_fact = 1;
    p.scale_given = true;
    p.epsg = 0.01f;
    p.eps_given = true;
    p.twinned = true;
    p.twin_name = "Merohedral twin";
    p.itwin = 1;
    p.nmat = 2;
    p.twin[1] = unit_matrix;
    // Swaps h and k and negates l.
    p.twin[2] = Mat3{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
    p.machine = "FourCircle";
    p.twin_SpG = "P 6 2 2";
    p.iSPg = true;
    return p;
}

// 18 lines in fixed-width columns. Byte-exact comparisons depend on the trailing spaces after
// "SCALE    1.000", "TWIN" and "TWIN_end". TWIN_typ 1 is itwin, and the two TWIN_mat lines are
// twin[1] and twin[2].
inline constexpr std::string_view worked_example_text =
    "TITLE Twinned sample test\n"
    "INPFIL crystal.hkl\n"
    "OUTFIL crystal\n"
    "CELL     8.654300    8.654300   12.345600     90.0000     90.0000    120.0000\n"
    "SPGR P 3 2 1\n"
    "WAVE      1.54060\n"
    "HKL_T    1\n"
    "TRANSF       1.0000      0.0000      0.0000      0.0000      1.0000      0.0000      "
    "0.0000      0.0000      1.0000\n"
    "SCALE    1.000    \n"
    "EPSIL       0.0100\n"
    "TWIN \n"
    "TWIN_nam Merohedral twin\n"
    "TWIN_typ    1\n"
    "TWIN_mat       1.0000      0.0000      0.0000      0.0000      1.0000      0.0000      "
    "0.0000      0.0000      1.0000\n"
    "TWIN_mat       0.0000      1.0000      0.0000      1.0000      0.0000      0.0000      "
    "0.0000      0.0000     -1.0000\n"
    "TWIN_mac FourCircle\n"
    "TWIN_spg P 6 2 2\n"
    "TWIN_end \n";

} // namespace komavil::test
