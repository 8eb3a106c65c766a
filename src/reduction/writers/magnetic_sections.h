// The parts of NAME.out and NAME.cif that describe a propagation vector, each as text that the
// listing and CIF writers put in their place.
#pragma once

#include "reduction/magnetic/magnetic_job.h"
#include "reduction/statistics/statistics.h"

#include <optional>
#include <string>

namespace komavil::reduction {

// NAME.out: the vector and the tolerance of indexing, the arms of its star, the operations
// that keep or reverse it, how satellites merge and what that means for absences, figures and
// NAME.int, and the counts and figures of the nuclear reflections (`nuclear`) and of the
// satellites of each order.
std::string magnetic_section(const MagneticJob& job, const Figures& nuclear);

// NAME.cif: the propagation vector, the satellite counts and the classes of reflections (main
// and satellites) with the measured fraction of each.
std::string magnetic_cif_items(const MagneticJob& job, const Statistics& nuclear,
                               std::optional<double> nuclear_fraction);
// The satellites measured among the positions possible, for the listing and the summary.
std::string satellite_coverage_text(const MagneticJob& job);

} // namespace komavil::reduction
