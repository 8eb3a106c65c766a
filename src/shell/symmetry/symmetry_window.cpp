#include "shell/symmetry/symmetry_window.h"

#include <QChart>
#include <QChartView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace komavil {

namespace {
QString figure(const QJsonValue& v, int decimals) {
    return v.isDouble() ? QString::number(v.toDouble(), 'f', decimals) : QStringLiteral("-");
}

QTableWidgetItem* item(const QString& text, bool number = false) {
    auto* i = new QTableWidgetItem(text);
    i->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (number)
        i->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return i;
}

QTableWidget* make_table(const QString& name, const QStringList& headers) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

QString matrix_text(const QJsonArray& m) {
    QStringList rows;
    for (const QJsonValue& row : m) {
        QStringList r;
        for (const QJsonValue& x : row.toArray())
            r << QString::number(x.toDouble());
        rows << r.join(QLatin1Char(' '));
    }
    return rows.join(QStringLiteral(" / "));
}

bool is_identity(const QJsonArray& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (m.at(i).toArray().at(j).toDouble() != (i == j ? 1.0 : 0.0))
                return false;
    return true;
}

// A cumulative distribution against its references, each curve a series of the points given.
void plot(QChartView* view, const QString& title, const QString& x_title, const QJsonArray& points,
          const QString& x_key, const QStringList& keys, const QStringList& names) {
    auto* chart = new QChart;
    chart->setTitle(title);
    auto* x_axis = new QValueAxis;
    x_axis->setRange(0, 1);
    x_axis->setTitleText(x_title);
    auto* y_axis = new QValueAxis;
    y_axis->setRange(0, 1);
    y_axis->setTitleText(QStringLiteral("fraction"));
    chart->addAxis(x_axis, Qt::AlignBottom);
    chart->addAxis(y_axis, Qt::AlignLeft);
    for (qsizetype k = 0; k < keys.size(); ++k) {
        auto* series = new QLineSeries;
        series->setName(names[k]);
        series->append(0, 0);
        for (const QJsonValue& p : points) {
            const QJsonObject o = p.toObject();
            series->append(o.value(x_key).toDouble(), o.value(keys[k]).toDouble());
        }
        if (k > 0) {
            QPen pen = series->pen();
            pen.setStyle(Qt::DashLine);
            series->setPen(pen);
        }
        chart->addSeries(series);
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
    }
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
}
} // namespace

SymmetryWindow::SymmetryWindow(QWidget* main_window) : QWidget(main_window, Qt::Window) {
    setObjectName(QStringLiteral("symmetry_window"));
    setWindowTitle(QStringLiteral("Check Symmetry"));
    verdict_ = new QLabel;
    verdict_->setObjectName(QStringLiteral("symmetry_verdict"));
    verdict_->setWordWrap(true);
    verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = verdict_->font();
    bold.setBold(true);
    verdict_->setFont(bold);
    note_ = new QLabel;
    note_->setObjectName(QStringLiteral("symmetry_note"));
    note_->setWordWrap(true);
    note_->hide();

    groups_ =
        make_table(QStringLiteral("symmetry_groups"),
                   {QStringLiteral("Space group"), QStringLiteral("No."), QStringLiteral("Score"),
                    QStringLiteral("Absences tested"), QStringLiteral("> 3 sigma"),
                    QStringLiteral("<I/sigma>"), QStringLiteral("Setting"), QString()});
    statistics_ = new QLabel;
    statistics_->setObjectName(QStringLiteral("symmetry_statistics"));
    statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    twins_ = make_table(QStringLiteral("symmetry_twin_laws"),
                        {QStringLiteral("h_k = M h"), QStringLiteral("Obliquity"),
                         QStringLiteral("H alpha"), QStringLiteral("Britton alpha"),
                         QStringLiteral("Pairs")});
    nz_ = new QChartView;
    nz_->setObjectName(QStringLiteral("symmetry_nz_plot"));
    nz_->setRenderHint(QPainter::Antialiasing);
    nz_->setMinimumSize(300, 240);
    l_ = new QChartView;
    l_->setObjectName(QStringLiteral("symmetry_l_plot"));
    l_->setRenderHint(QPainter::Antialiasing);
    l_->setMinimumSize(300, 240);

    auto* groups_box = new QGroupBox(QStringLiteral("Space groups, best first"));
    (new QVBoxLayout(groups_box))->addWidget(groups_);
    auto* stats_box = new QGroupBox(QStringLiteral("Intensity statistics"));
    auto* stats_layout = new QVBoxLayout(stats_box);
    stats_layout->addWidget(statistics_);
    auto* plots = new QHBoxLayout;
    plots->addWidget(nz_);
    plots->addWidget(l_);
    stats_layout->addLayout(plots);
    auto* twins_box = new QGroupBox(QStringLiteral("Twin laws the metric allows"));
    (new QVBoxLayout(twins_box))->addWidget(twins_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(verdict_);
    layout->addWidget(note_);
    layout->addWidget(groups_box, 2);
    layout->addWidget(stats_box, 3);
    layout->addWidget(twins_box, 1);
    resize(820, 900);
}

void SymmetryWindow::show_result(const QJsonObject& result) {
    result_ = result;
    verdict_->setText(result.value(QStringLiteral("verdict")).toString());
    note_->hide();

    const QJsonArray groups = result.value(QStringLiteral("space_groups")).toArray();
    groups_->setRowCount(static_cast<int>(groups.size()));
    for (int row = 0; row < groups.size(); ++row) {
        const QJsonObject g = groups.at(row).toObject();
        QString name = g.value(QStringLiteral("name")).toString();
        if (g.value(QStringLiteral("enantiomorph")).isString())
            name +=
                QStringLiteral(" (or %1)").arg(g.value(QStringLiteral("enantiomorph")).toString());
        groups_->setItem(row, 0, item(name));
        groups_->setItem(row, 1, item(figure(g.value(QStringLiteral("number")), 0), true));
        groups_->setItem(row, 2, item(figure(g.value(QStringLiteral("score")), 4), true));
        groups_->setItem(row, 3, item(figure(g.value(QStringLiteral("absences_tested")), 0), true));
        groups_->setItem(row, 4,
                         item(figure(g.value(QStringLiteral("absence_violations")), 0), true));
        groups_->setItem(
            row, 5, item(figure(g.value(QStringLiteral("absences_mean_I_over_sigma")), 2), true));
        const QJsonArray m = g.value(QStringLiteral("reindex")).toArray();
        groups_->setItem(row, 6,
                         item(m.size() == 3 && !is_identity(m)
                                  ? QStringLiteral("h_new = M h, M = %1").arg(matrix_text(m))
                                  : QStringLiteral("as given")));
        auto* use = new QPushButton(QStringLiteral("Use"));
        use->setObjectName(QStringLiteral("use_group_%1").arg(row));
        use->setToolTip(QStringLiteral("Put %1 into the form's Space Group field")
                            .arg(g.value(QStringLiteral("name")).toString()));
        connect(use, &QPushButton::clicked, this, [this, row] { emit use_requested(row); });
        groups_->setCellWidget(row, 7, use);
    }

    const QJsonObject s = result.value(QStringLiteral("intensity_statistics")).toObject();
    statistics_->setText(
        QStringLiteral("Reflections: %1\n"
                       "<|E^2-1|> = %2   (centric 0.968, acentric 0.736)\n"
                       "P(centrosymmetric) = %3\n"
                       "L-test (Padilla and Yeates), %4 pairs: <|L|> = %5 (untwinned 0.500, "
                       "perfect twin 0.375), <L^2> = %6 (0.333, 0.200)\n"
                       "Wilson B = %7")
            .arg(figure(s.value(QStringLiteral("reflections")), 0),
                 figure(s.value(QStringLiteral("mean_abs_E2_minus_1")), 3),
                 figure(s.value(QStringLiteral("centrosymmetric_probability")), 3),
                 figure(s.value(QStringLiteral("L_pairs")), 0),
                 figure(s.value(QStringLiteral("mean_abs_L")), 3),
                 figure(s.value(QStringLiteral("mean_L2")), 3),
                 s.value(QStringLiteral("wilson_B")).isDouble()
                     ? figure(s.value(QStringLiteral("wilson_B")), 2) + QStringLiteral(" A^2")
                     : QStringLiteral("not fitted")));
    const QJsonArray nz = s.value(QStringLiteral("N_z")).toArray();
    const QJsonArray nl = s.value(QStringLiteral("N_L")).toArray();
    nz_->setVisible(!nz.isEmpty());
    l_->setVisible(!nl.isEmpty());
    if (!nz.isEmpty())
        plot(nz_, QStringLiteral("Cumulative N(z)"), QStringLiteral("z = E^2"), nz,
             QStringLiteral("z"),
             {QStringLiteral("observed"), QStringLiteral("acentric"), QStringLiteral("centric")},
             {QStringLiteral("observed"), QStringLiteral("acentric"), QStringLiteral("centric")});
    if (!nl.isEmpty())
        plot(l_, QStringLiteral("L-test N(|L|)"), QStringLiteral("|L|"), nl, QStringLiteral("L"),
             {QStringLiteral("observed"), QStringLiteral("untwinned"),
              QStringLiteral("perfect_twin")},
             {QStringLiteral("observed"), QStringLiteral("untwinned"),
              QStringLiteral("perfect twin")});

    const QJsonArray twins = result.value(QStringLiteral("twin_laws")).toArray();
    twins_->setRowCount(static_cast<int>(twins.size()));
    for (int row = 0; row < twins.size(); ++row) {
        const QJsonObject t = twins.at(row).toObject();
        twins_->setItem(row, 0, item(matrix_text(t.value(QStringLiteral("matrix")).toArray())));
        twins_->setItem(row, 1, item(figure(t.value(QStringLiteral("obliquity")), 2), true));
        twins_->setItem(row, 2, item(figure(t.value(QStringLiteral("H_alpha")), 3), true));
        twins_->setItem(row, 3, item(figure(t.value(QStringLiteral("Britton_alpha")), 3), true));
        twins_->setItem(row, 4, item(figure(t.value(QStringLiteral("pairs")), 0), true));
    }
}

SymmetryWindow::Candidate SymmetryWindow::candidate(int row) const {
    Candidate c;
    const QJsonArray groups = result_.value(QStringLiteral("space_groups")).toArray();
    if (row < 0 || row >= groups.size())
        return c;
    const QJsonObject g = groups.at(row).toObject();
    c.name = g.value(QStringLiteral("name")).toString();
    const QJsonArray m = g.value(QStringLiteral("reindex")).toArray();
    if (m.size() != 3 || is_identity(m))
        return c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c.reindex[i][j] = m.at(i).toArray().at(j).toInt();
    // The cell of the Laue class in the same axes; the best one's when none matches.
    QJsonArray cell = result_.value(QStringLiteral("reindexed_cell")).toArray();
    for (const QJsonValue& l : result_.value(QStringLiteral("laue_classes")).toArray())
        if (l.toObject().value(QStringLiteral("reindex")).toArray() == m) {
            cell = l.toObject().value(QStringLiteral("cell")).toArray();
            break;
        }
    if (cell.size() != 6)
        return {}; // no cell to set with the group: no Use
    for (int i = 0; i < 6; ++i)
        c.cell[i] = cell.at(i).toDouble();
    c.reindexed = true;
    return c;
}

void SymmetryWindow::setting_changed() {
    for (int row = 0; row < groups_->rowCount(); ++row)
        if (QWidget* use = groups_->cellWidget(row, 7))
            use->setEnabled(false);
    note_->setText(QStringLiteral("The form is now in the new axes: these figures were found in "
                                  "the old ones. Check Symmetry again before using another "
                                  "group."));
    note_->show();
}

} // namespace komavil
