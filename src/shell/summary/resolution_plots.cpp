#include "shell/summary/resolution_plots.h"

#include "shell/summary/summary_rows.h"

#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <optional>

namespace komavil {

namespace {

struct Curve {
    QString name;
    std::optional<double> ShellFigures::*field;
};

std::vector<Curve> curves(PlotKind kind) {
    switch (kind) {
    case PlotKind::completeness:
        return {{"Completeness", &ShellFigures::percent_possible}};
    case PlotKind::i_over_sigma:
        return {{"⟨I/σ⟩", &ShellFigures::i_over_sigma}};
    case PlotKind::r_merge_cc_half:
        return {{"R_int (Rmerge)", &ShellFigures::r_merge}, {"CC½", &ShellFigures::cc_half}};
    case PlotKind::multiplicity:
        return {{"Multiplicity", &ShellFigures::multiplicity}};
    }
    return {};
}

QString y_title(PlotKind kind) {
    switch (kind) {
    case PlotKind::completeness:
        return "%";
    case PlotKind::i_over_sigma:
        return "⟨I/σ⟩";
    case PlotKind::r_merge_cc_half:
        return {}; // the legend names the two lines
    case PlotKind::multiplicity:
        return "times measured";
    }
    return {};
}

// A line at which the figure turns poor, drawn dashed and left out of the legend.
std::optional<double> poor_line(PlotKind kind) {
    switch (kind) {
    case PlotKind::completeness:
        return 100 * poor_below::completeness;
    case PlotKind::i_over_sigma:
        return poor_below::i_over_sigma;
    default:
        return std::nullopt;
    }
}

std::optional<double> x_of(const ShellFigures& s) {
    if (!s.d_high || *s.d_high <= 0)
        return std::nullopt;
    const double high = 1 / (*s.d_high * *s.d_high);
    if (!s.d_low || *s.d_low <= 0)
        return high;
    return (high + 1 / (*s.d_low * *s.d_low)) / 2;
}

// A round distance between ticks that gives about five of them over `range`.
double tick_step(double range) {
    const double raw = range / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * magnitude >= raw)
            return m * magnitude;
    return 10 * magnitude;
}

// A d value with the digits it needs: "10", "2.5", "1.0", "0.95".
QString d_label(double x) {
    const double d = 1 / std::sqrt(x);
    if (d >= 9.95)
        return QString::fromStdString(fixed(d, 0));
    std::string s = fixed(d, 2);
    if (s.back() == '0')
        s.pop_back();
    return QString::fromStdString(s);
}

} // namespace

QString plot_title(PlotKind kind) {
    switch (kind) {
    case PlotKind::completeness:
        return "Completeness";
    case PlotKind::i_over_sigma:
        return "⟨I/σ⟩";
    case PlotKind::r_merge_cc_half:
        return "R_int (Rmerge) and CC½";
    case PlotKind::multiplicity:
        return "Multiplicity";
    }
    return {};
}

QString plot_key(PlotKind kind) {
    switch (kind) {
    case PlotKind::completeness:
        return "completeness";
    case PlotKind::i_over_sigma:
        return "i-over-sigma";
    case PlotKind::r_merge_cc_half:
        return "rint-cchalf";
    case PlotKind::multiplicity:
        return "multiplicity";
    }
    return {};
}

bool has_points(PlotKind kind, const std::vector<ShellFigures>& shells) {
    for (const Curve& c : curves(kind))
        for (const ShellFigures& s : shells)
            if (x_of(s) && s.*c.field)
                return true;
    return false;
}

std::vector<double> resolution_ticks(double x_max) {
    static const double round_d[] = {20,   10,  6,    5,   4,    3,   2.5,  2,   1.8,  1.6,
                                     1.5,  1.4, 1.3,  1.2, 1.1,  1.0, 0.95, 0.9, 0.85, 0.8,
                                     0.75, 0.7, 0.65, 0.6, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3};
    std::vector<double> ticks;
    if (!(x_max > 0))
        return ticks;
    const double gap = x_max / 8;
    double last = 0;
    for (double d : round_d) {
        const double x = 1 / (d * d);
        if (x > x_max)
            break;
        if (x - last >= gap) {
            ticks.push_back(x);
            last = x;
        }
    }
    return ticks;
}

QChart* make_resolution_chart(PlotKind kind, const std::vector<ShellFigures>& shells) {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    // The window shows four plots: little room goes to frames and margins.
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->legend()->setAlignment(Qt::AlignRight);

    double x_max = 0;
    for (const ShellFigures& s : shells)
        if (s.d_high && *s.d_high > 0)
            x_max = std::max(x_max, 1 / (*s.d_high * *s.d_high));
    x_max *= 1.02;

    double y_min = 0, y_max = 0;
    int drawn = 0;
    std::vector<QLineSeries*> series;
    for (const Curve& c : curves(kind)) {
        auto* line = new QLineSeries;
        line->setName(c.name);
        line->setPointsVisible(true);
        for (const ShellFigures& s : shells) {
            const auto x = x_of(s);
            if (!x || !(s.*c.field))
                continue;
            const double y = *(s.*c.field);
            line->append(*x, y);
            y_min = std::min(y_min, y);
            y_max = std::max(y_max, y);
        }
        drawn += line->count() > 0;
        if (line->count() == 0)
            line->setName(c.name + ": not given");
        series.push_back(line);
    }
    chart->setTitle(drawn ? plot_title(kind) : plot_title(kind) + ": not given");

    if (kind == PlotKind::completeness)
        y_max = std::max(y_max, 100.0);
    if (kind == PlotKind::r_merge_cc_half)
        y_max = std::max(y_max, 1.0);
    if (const auto line = poor_line(kind))
        y_max = std::max(y_max, *line);
    y_max = y_max > 0 ? y_max * 1.05 : 1;

    auto* x_axis = new QCategoryAxis;
    x_axis->setTitleText("Resolution d (Å)");
    x_axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x_axis->setStartValue(0);
    for (double x : resolution_ticks(x_max))
        x_axis->append(d_label(x), x);
    x_axis->setRange(0, x_max > 0 ? x_max : 1);
    auto* y_axis = new QValueAxis;
    y_axis->setTitleText(y_title(kind));
    y_min = y_min < 0 ? y_min * 1.08 : 0;
    const double step = tick_step(y_max - y_min);
    y_axis->setRange(y_min, y_max);
    y_axis->setTickType(QValueAxis::TicksDynamic);
    y_axis->setTickAnchor(0);
    y_axis->setTickInterval(step);
    int decimals = 0; // as many as the step has, so 0.25 does not show as 0.3
    while (decimals < 4 && std::fabs(step * std::pow(10.0, decimals) -
                                     std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    y_axis->setLabelFormat(QString("%.%1f").arg(decimals));
    chart->addAxis(x_axis, Qt::AlignBottom);
    chart->addAxis(y_axis, Qt::AlignLeft);

    for (QLineSeries* line : series) {
        chart->addSeries(line);
        line->attachAxis(x_axis);
        line->attachAxis(y_axis);
    }
    if (const auto level = poor_line(kind); level && x_max > 0) {
        auto* line = new QLineSeries;
        line->setName("poor below");
        line->append(0, *level);
        line->append(x_max, *level);
        QPen pen(Qt::gray);
        pen.setStyle(Qt::DashLine);
        line->setPen(pen);
        chart->addSeries(line);
        line->attachAxis(x_axis);
        line->attachAxis(y_axis);
        for (QLegendMarker* marker : chart->legend()->markers(line))
            marker->setVisible(false);
    }
    if (series.size() == 1 && drawn)
        chart->legend()->hide();
    return chart;
}

} // namespace komavil
