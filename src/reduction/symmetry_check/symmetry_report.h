// The symmetry analysis as files: NAME.sym for people, NAME.sym.json for scripts and the front
// end; and the short section of every run's listing.
#pragma once

#include "reduction/symmetry_check/analysis.h"

#include <string>

namespace komavil::reduction {

std::string symmetry_text(const std::string& code, const SymmetryAnalysis& a);
std::string symmetry_json(const std::string& code, const SymmetryAnalysis& a);

// "Symmetry check" in NAME.out.
std::string symmetry_check_section(const JobSymmetryCheck& c, const std::string& group);

// `komavil --symmetry CODE`: the analysis of the job in the current directory. Returns the exit
// status.
int run_symmetry_check(const std::string& code, std::ostream& out, std::ostream& err);

} // namespace komavil::reduction
