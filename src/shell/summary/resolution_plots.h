// The plots of a run's shell table against resolution, made with Qt Charts.
#pragma once

#include "shell/summary/run_figures.h"

#include <QString>
#include <array>
#include <vector>

class QChart;

namespace komavil {

enum class PlotKind { completeness, i_over_sigma, r_merge_cc_half, multiplicity };

inline constexpr std::array<PlotKind, 4> all_plots = {
    PlotKind::completeness, PlotKind::i_over_sigma, PlotKind::r_merge_cc_half,
    PlotKind::multiplicity};

// What the completeness of the shells counts, as the plots and the shell table say it:
// "Laue class" (Friedel mates merged), "Friedel mates apart", or empty when the file does not
// say. The overall completeness is the Laue class's in any case.
QString completeness_basis(const RunFigures& f);

// The plot's title; a completeness plot says what it counts when `basis` is given.
QString plot_title(PlotKind kind, const QString& basis = {});
// A short name for widgets and for the proposed file name, e.g. "completeness".
QString plot_key(PlotKind kind);

// A new chart of one figure by resolution, the shells placed at the middle of their range in
// 1/d² and the axis labelled in d. A figure the table does not give makes a chart without
// points whose title says "not given". The caller owns the chart.
QChart* make_resolution_chart(PlotKind kind, const std::vector<ShellFigures>& shells,
                              const QString& basis = {});

// Whether the shells give anything to draw for `kind`.
bool has_points(PlotKind kind, const std::vector<ShellFigures>& shells);

// Where the resolution axis is labelled: d values (Å) at round numbers, no two closer than an
// eighth of the axis, from 0 to `x_max` in 1/d².
std::vector<double> resolution_ticks(double x_max);

} // namespace komavil
