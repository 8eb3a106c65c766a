// The result files of a reduction, each as the text to write.
#pragma once

#include "job/data_param.h"
#include "reduction/reduction.h"

#include <cstddef>
#include <string>
#include <utility>

namespace komavil::reduction {

// NAME.int: the merged reflections, h k l <I> sigma(<I>) and the number of observations, in
// blank-separated columns that read back as HKL_T 1; for flipping ratios h k l <R> sigma n. With
// a propagation vector: h k l m <I> sigma(<I>) n, m = 0 for the nuclear reflections.
std::string intensity_file(const Reduction& r, const Layout& layout);

// The first line of NAME.int for a job that has a SHELX form (not in its HKLF 5 form): a
// comment, which komavil's free-format layouts skip, that names the files for SHELX. Empty for
// the other jobs.
std::string intensity_file_header(const std::string& name, const Reduction& r);

// NAME.rej: one line per observation not used, "line N: why | the reflection".
std::string rejection_file(const Reduction& r);

// NAME.out: the job as understood, the symmetry, the counts and figures, the shell table,
// the absences, the inconsistent equivalents and the time each stage took.
// `results_note` tells of result files the listing does not describe itself (the SHELX pair).
std::string listing_file(const std::string& code, const JobParams& p, const Layout& layout,
                         const Reduction& r, const std::string& results_note = {});

// NAME.cif: a CIF 1.1 data block with the symmetry, cell and data-collection figures.
std::string cif_file(const std::string& name, const JobParams& p, const Reduction& r);

// The commonest kind of rejection other than absences (with a propagation vector, where
// absences are merged, any kind), with its count; an empty kind and 0 for none.
std::pair<std::string, std::size_t> commonest_rejection(const Reduction& r);

// Shared by the writers: a reflection's indices as written, I5 each (wider ones whole).
std::string index_columns(const Miller& hkl);
// The columns after the indices in NAME.int: value and sigma (F14.4, wider ones whole) and
// the number of observations (I5).
std::string merged_value_columns(double value, double sigma, long count);

} // namespace komavil::reduction
