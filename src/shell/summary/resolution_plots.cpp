#include "shell/summary/resolution_plots.h"

#include "shell/summary/summary_rows.h"

#include <QCategoryAxis>
#include <QChart>
#include <QColor>
#include <QFontMetrics>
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
        // Rmerge as the shell table gives it, not the overall R_int of the weighted means.
        return {{"Rmerge", &ShellFigures::r_merge}, {"CC½", &ShellFigures::cc_half}};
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
        return "times"; // short: the plot may be small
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

// A value axis from `lo` (or 0) to a little above `hi`, with round ticks labelled with the
// decimals their step needs, so 0.25 does not show as 0.3.
QValueAxis* value_axis(double lo, double hi, const QString& title) {
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    hi = hi > 0 ? hi * 1.05 : 1;
    lo = lo < 0 ? lo * 1.08 : 0;
    const double step = tick_step(hi - lo);
    axis->setRange(lo, hi);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    int decimals = 0;
    while (decimals < 4 && std::fabs(step * std::pow(10.0, decimals) -
                                     std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    axis->setLabelFormat(QString("%.%1f").arg(decimals));
    return axis;
}

} // namespace

QString completeness_basis(const RunFigures& f) {
    if (f.shell_friedel_mates == "apart")
        return "Friedel mates apart";
    if (f.shell_friedel_mates == "merged")
        return "Laue class";
    return {};
}

QString plot_title(PlotKind kind, const QString& basis) {
    switch (kind) {
    case PlotKind::completeness:
        return basis.isEmpty() ? QString("Completeness") : "Completeness (" + basis + ")";
    case PlotKind::i_over_sigma:
        return "⟨I/σ⟩";
    case PlotKind::r_merge_cc_half:
        return "Rmerge and CC½";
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
        return "rmerge-cchalf";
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
    // Dense enough at both ends that a run to 8 Å or to 0.3 Å still has its labels.
    static const double round_d[] = {
        50,   40,  30,   25,  20,   15,  12,   10,  9,    8,    7,    6,   5,    4.5,  4,    3.5,
        3,    2.5, 2.2,  2,   1.8,  1.6, 1.5,  1.4, 1.3,  1.2,  1.1,  1.0, 0.95, 0.9,  0.85, 0.8,
        0.75, 0.7, 0.65, 0.6, 0.55, 0.5, 0.45, 0.4, 0.38, 0.35, 0.32, 0.3, 0.28, 0.25, 0.22, 0.2};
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

QChart* make_resolution_chart(PlotKind kind, const std::vector<ShellFigures>& shells,
                              const QString& basis) {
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

    int drawn = 0;
    std::vector<QLineSeries*> series;
    std::vector<std::pair<double, double>> ranges; // each curve's lowest and highest value
    for (const Curve& c : curves(kind)) {
        auto* line = new QLineSeries;
        line->setName(c.name);
        line->setPointsVisible(true);
        double lo = 0, hi = 0;
        for (const ShellFigures& s : shells) {
            const auto x = x_of(s);
            if (!x || !(s.*c.field))
                continue;
            const double y = *(s.*c.field);
            line->append(*x, y);
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        drawn += line->count() > 0;
        if (line->count() == 0)
            line->setName(c.name + ": not given");
        series.push_back(line);
        ranges.emplace_back(lo, hi);
    }
    chart->setTitle(drawn ? plot_title(kind, basis) : plot_title(kind, basis) + ": not given");

    auto* x_axis = new QCategoryAxis;
    x_axis->setTitleText("Resolution d (Å)");
    x_axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x_axis->setStartValue(0);
    for (double x : resolution_ticks(x_max))
        x_axis->append(d_label(x), x);
    x_axis->setRange(0, x_max > 0 ? x_max : 1);
    chart->addAxis(x_axis, Qt::AlignBottom);
    // A label is centred on its tick, and the last tick may sit at the plot's right edge: the
    // margin leaves room for the half of it that lies beyond, or the frame cuts it.
    const QFontMetrics metrics(x_axis->labelsFont());
    int overhang = 0;
    for (const QString& label : x_axis->categoriesLabels())
        overhang = std::max(overhang, metrics.horizontalAdvance(label) / 2 + 2);
    chart->setMargins(QMargins(2, 2, std::max(2, overhang), 2));

    QValueAxis* y_axis = nullptr;
    if (kind == PlotKind::r_merge_cc_half) {
        // R values of a few hundredths and CC½ near 1 each get an axis of their own, or R
        // would hug the bottom of a 0 to 1 scale.
        y_axis = value_axis(ranges[0].first, std::max(ranges[0].second, 0.01), "Rmerge");
        QValueAxis* cc_axis = value_axis(std::min(ranges[1].first, 0.0), 1.0, "CC½");
        chart->addAxis(y_axis, Qt::AlignLeft);
        chart->addAxis(cc_axis, Qt::AlignRight);
        for (std::size_t k = 0; k < series.size(); ++k) {
            QValueAxis* axis = k == 0 ? y_axis : cc_axis;
            chart->addSeries(series[k]);
            series[k]->attachAxis(x_axis);
            series[k]->attachAxis(axis);
            // Each axis in its line's colour says which is which; a legend would take the
            // room the plot needs in a small window.
            const QColor colour = series[k]->color();
            axis->setLinePenColor(colour);
            axis->setLabelsColor(colour);
            axis->setTitleBrush(colour);
        }
        chart->legend()->hide();
    } else {
        double y_min = ranges[0].first, y_max = ranges[0].second;
        if (kind == PlotKind::completeness)
            y_max = std::max(y_max, 100.0);
        if (const auto line = poor_line(kind))
            y_max = std::max(y_max, *line);
        y_axis = value_axis(y_min, y_max, y_title(kind));
        chart->addAxis(y_axis, Qt::AlignLeft);
        for (QLineSeries* line : series) {
            chart->addSeries(line);
            line->attachAxis(x_axis);
            line->attachAxis(y_axis);
        }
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
