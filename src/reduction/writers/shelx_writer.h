// NAME-shelx.ins and NAME-shelx.hkl: the observations a run used, unmerged, with an instruction
// file that gives the refinement program the cell and the group, so that it merges them itself.
// Never NAME.hkl, the usual name of the job's own reflection file.
#pragma once

#include "job/data_param.h"
#include "reduction/reduction.h"
#include "reduction/writers/result_files.h"
#include "support/chemical_formula.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace komavil::reduction {

// The suffixes of the pair on the output name.
inline constexpr const char* shelx_ins_extension = "-shelx.ins";
inline constexpr const char* shelx_hkl_extension = "-shelx.hkl";

// What the command line adds to the instruction file.
struct ShelxOptions {
    Formula formula; // empty: a carbon-only placeholder
    double z = 0;    // formula units in the cell; 0 when not given
};

struct ShelxFiles {
    bool written = false;
    std::string ins, hkl;
    // Why not, when not written ("the job has a propagation vector (KVEC) ...").
    std::string not_written;
    int hklf = 4;
    std::size_t observations = 0; // written
    std::size_t lines = 0;        // data lines of the file (HKLF 5: a line per domain)
    std::size_t left_out = 0;     // indices beyond the I4 columns
    std::string stream_failure;   // the stream's reason, when it failed
    double factor = 1;            // intensities and sigmas multiplied by it
    std::string factor_text;      // as said ("10", "0.01")
};

// Whether a run of this job writes the pair: one that holds its observations (in memory), of a
// job with a SHELX form.
bool writes_shelx_pair(const Reduction& r);

// The pair, or why not. With `hkl_stream` the reflection file goes there piece by piece (30
// bytes an observation need not be held whole) and `hkl` stays empty.
ShelxFiles shelx_files(const std::string& name, const JobParams& p, const Reduction& r,
                       const ShelxOptions& options, ResultStream* hkl_stream = nullptr);

// The listing's section on the pair.
std::string shelx_listing_section(const std::string& name, const ShelxFiles& files);

// The cell's volume in cubic Angstrom (NaN for no cell).
double cell_volume(const JobParams& p);

// The power of ten (its exponent) by which intensities and sigmas are multiplied so that the
// largest of them keeps as many digits as the F8.2 column holds (a negative value has one
// digit less, for its sign): 99999.99 and -9999.99 at most once rounded.
int f82_exponent(double largest_positive, double largest_negative);

} // namespace komavil::reduction
