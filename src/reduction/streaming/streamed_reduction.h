// The reduction of a reflection file too large to hold: the file is read once, in blocks on
// both cores, and each observation kept in a temporary file of 12 bytes an observation; the
// passes that need every observation (each group's sums, then |I - <I>|, the halves of CC1/2,
// the worst groups' observations) read that file, or the reflection file again where no
// temporary file can be had. What it holds grows with the unique reflections, not with the
// observations; its figures are the in-memory reduction's to the last bit.
#pragma once

#include "job/data_param.h"
#include "reduction/reduction.h"
#include "reduction/writers/result_files.h"

#include <filesystem>
#include <optional>
#include <string>

namespace komavil::reduction {

// Whether a job can be reduced in passes: the plain layouts (no instrument columns, no flipping
// ratios), no propagation vector, no twin whose domains overlap in part. The others are reduced
// in memory.
bool can_stream(const JobParams& p, const Layout& layout, const Symmetry& symmetry);

// Reduces the file at `path`, writing NAME.rej's lines to `rejections` as they come in line
// order (a failure to write them is the stream's to tell, on closing). With `spill_dir` the
// first pass keeps the observations in a temporary file there (12 bytes each, gone with the
// run) for the later passes; without it, or when that file cannot be had or written, they read
// the reflection file again. Empty on failure, with `error` a whole message: the file could not
// be read or changed between the passes.
std::optional<Reduction> reduce_streamed(const JobParams& p, const Layout& layout,
                                         const Symmetry& symmetry, const std::string& path,
                                         ResultStream& rejections, std::string& error,
                                         const ReadProgress& progress = {},
                                         const std::filesystem::path& spill_dir = {});

} // namespace komavil::reduction
