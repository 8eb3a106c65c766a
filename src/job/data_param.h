// The one record of job parameters and program-wide state. The application owns exactly one
// instance and hands it by reference to every procedure that reads or changes the job.
#pragma once

#include "support/text.h"

#include <array>
#include <limits>
#include <string_view>

namespace komavil {

inline constexpr int nmax = 24;  // largest number of twin domains
inline constexpr int j_inp = 11; // the job file's channel; names nothing outside file handling
inline constexpr std::string_view version = "Version: Feb - 2007";
inline constexpr std::size_t version_capacity = 30;

// A 3 by 3 matrix, m[row][column], both from 0 here; shown and stored row by row.
using Mat3 = std::array<std::array<float, 3>, 3>;
using Vec3 = std::array<float, 3>;

// File names, paths and the job code are kept whole: a name cut short names another file, or
// a job that the reduction program cannot find.
using WholeText = FixedText<std::numeric_limits<std::size_t>::max()>;

// Details of the last event: for a menu command or push button VALUE1 is its identifier;
// for a field change VALUE1 is the control left and VALUE2 the control entered.
struct Mensaje {
    int WIN = 0;
    int VALUE1 = 0;
    int VALUE2 = 0;
    int VALUE3 = 0;
    int VALUE4 = 0;
    int X = 0;
    int Y = 0;
    float GVALUE1 = 0;
    float GVALUE2 = 0;
    float GX = 0;
    float GY = 0;
    int TIME = 0;

    friend bool operator==(const Mensaje&, const Mensaje&) = default;
};

struct JobParams {
    // Program-wide state
    FixedText<1> var_sep; // the host's directory separator, set at start-up
    int evento = 0;
    Mensaje mensaje;
    int exit_code = 0; // 0 go on, 1 a form value failed its check, -1 stop
    WholeText Codefile;
    WholeText file_inp;
    WholeText file_dat;
    WholeText file_out;
    WholeText actual_dir;
    WholeText working_dir; // with its final separator

    // Job values
    FixedText<80> title;
    Vec3 cel{};
    Vec3 ang{};
    FixedText<60> spgr;
    float wavel = 0;
    int hkl_type = 0;
    Mat3 transhkl{};
    float scal_fact = 0;
    float epsg = 0;
    Vec3 kv{};
    FixedText<80> twin_name;
    int itwin = 0;
    FixedText<40> twin_SpG;
    FixedText<20> machine;
    int nmat = 0;
    std::array<Mat3, nmax + 1> twin{}; // twin[k] is domain k, 1..nmat; twin[0] only reset
    Mat3 ubm{};
    Mat3 tr{};

    // Flags
    bool Friedel = true;
    bool cell_given = false;
    bool wave_given = false;
    bool transf_ind = false;
    bool scale_given = false;
    bool eps_given = false;
    bool prop = false;
    bool domain = false;
    bool powder = false;
    bool twinned = false;
    bool iSPg = false;
    bool iubm = false;
    bool itransf = false;

    friend bool operator==(const JobParams&, const JobParams&) = default;
};

// Resets the job values to their defaults; leaves var_sep, evento, mensaje, exit_code,
// actual_dir and working_dir alone.
void init_variables(JobParams& p);

} // namespace komavil
