#include "shell/symmetry/symmetry_window.h"

#include "shell/screen_fit.h"

#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <array>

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
    // Tab leaves the table for the next part of the window; the arrows move in it.
    t->setTabKeyNavigation(false);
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
        // The data solid with their points; each reference a style and colour of its own, so
        // that the two are told apart in the plot and in the legend.
        static const std::array<std::pair<QColor, Qt::PenStyle>, 3> styles{
            {{QColor(0x20, 0x70, 0xc0), Qt::SolidLine},
             {QColor(0x60, 0x60, 0x60), Qt::DashLine},
             {QColor(0xc0, 0x50, 0x10), Qt::DotLine}}};
        const auto& [colour, style] = styles[static_cast<std::size_t>(std::min<qsizetype>(k, 2))];
        QPen pen(colour, k == 0 ? 2.5 : 2.0, style);
        series->setPen(pen);
        series->setPointsVisible(k == 0);
        chart->addSeries(series);
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
    }
    // The legend draws each curve's own line, dashes and dots as in the plot.
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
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
    groups_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Enter on a row uses its group, as the row's button does.
    groups_->installEventFilter(this);
    statistics_ = new QLabel;
    statistics_->setObjectName(QStringLiteral("symmetry_statistics"));
    statistics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statistics_->setWordWrap(true);
    twins_ = make_table(QStringLiteral("symmetry_twin_laws"),
                        {QStringLiteral("h_k = M h"), QStringLiteral("Obliquity"),
                         QStringLiteral("H alpha"), QStringLiteral("Britton alpha"),
                         QStringLiteral("Pairs")});
    no_twins_ = new QLabel(QStringLiteral("none"));
    no_twins_->setObjectName(QStringLiteral("symmetry_no_twin_laws"));
    no_twins_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    no_twins_->hide();
    nz_ = new QChartView;
    nz_->setObjectName(QStringLiteral("symmetry_nz_plot"));
    nz_->setRenderHint(QPainter::Antialiasing);
    l_ = new QChartView;
    l_->setObjectName(QStringLiteral("symmetry_l_plot"));
    l_->setRenderHint(QPainter::Antialiasing);
    // Tall enough for the title, the legend and the axes' labels whole; the window scrolls
    // where the screen is smaller.
    const int line = fontMetrics().height();
    for (QChartView* view : {nz_, l_}) {
        view->setMinimumSize(20 * line, 20 * line);
        // A stop of Tab, nothing to act on: on a small screen Tab brings each plot into view.
        // (The scroll area cannot do it alone: a chart view, as a table, names a point of its
        // own as the place to show.)
        view->setFocusPolicy(Qt::TabFocus);
        view->installEventFilter(this);
    }
    // A few rows of each table show; more scroll in the table.
    groups_->setMinimumHeight(7 * line);
    twins_->setMinimumHeight(5 * line);
    twins_->installEventFilter(this);

    use_ = new QPushButton(QStringLiteral("&Use Selected Group"));
    use_->setObjectName(QStringLiteral("symmetry_use_selected"));
    use_->setToolTip(QStringLiteral("Put the space group of the selected row into the form"));
    use_->setEnabled(false);
    connect(use_, &QPushButton::clicked, this, &SymmetryWindow::use_current);
    connect(groups_, &QTableWidget::currentCellChanged, this, [this](int row) {
        use_->setEnabled(row >= 0 && groups_->cellWidget(row, 7) &&
                         groups_->cellWidget(row, 7)->isEnabled());
    });

    auto* groups_box = new QGroupBox(QStringLiteral("Space groups, best first"));
    auto* groups_layout = new QVBoxLayout(groups_box);
    groups_layout->addWidget(groups_, 1);
    groups_layout->addWidget(use_, 0, Qt::AlignRight);
    auto* stats_box = new QGroupBox(QStringLiteral("Intensity statistics"));
    auto* stats_layout = new QVBoxLayout(stats_box);
    stats_layout->addWidget(statistics_);
    auto* plots = new QHBoxLayout;
    plots->addWidget(nz_);
    plots->addWidget(l_);
    stats_layout->addLayout(plots);
    auto* twins_box = new QGroupBox(QStringLiteral("Twin laws the metric allows"));
    auto* twins_layout = new QVBoxLayout(twins_box);
    twins_layout->addWidget(twins_);
    twins_layout->addWidget(no_twins_);

    // Everything in one scrolled page: on a small or magnified screen every part, the twin
    // laws at the bottom included, is reached by scrolling or by Tab.
    auto* page = new QWidget;
    auto* page_layout = new QVBoxLayout(page);
    page_layout->addWidget(verdict_);
    page_layout->addWidget(note_);
    page_layout->addWidget(groups_box, 2);
    page_layout->addWidget(stats_box, 3);
    page_layout->addWidget(twins_box, 1);
    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("symmetry_scroll"));
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A stop of Tab of its own, where Page Up, Page Down and the arrows scroll the page.
    scroll->setFocusPolicy(Qt::StrongFocus);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    close_ = buttons->button(QDialogButtonBox::Close);
    close_->setObjectName(QStringLiteral("symmetry_close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    // Tab goes down the window as it reads: the page (to scroll it), the groups and their Use,
    // the plots, the twin laws, Close.
    QWidget::setTabOrder(scroll, groups_);
    QWidget::setTabOrder(groups_, use_);
    QWidget::setTabOrder(use_, nz_);
    QWidget::setTabOrder(nz_, l_);
    QWidget::setTabOrder(l_, twins_);
    QWidget::setTabOrder(twins_, close_);
    resize(820, 900);
    keep_on_screen(this);
}

void SymmetryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    keep_on_screen(this);
    QMetaObject::invokeMethod(
        this, [this] { keep_on_screen(this); }, Qt::QueuedConnection);
}

bool SymmetryWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == nz_ || watched == l_ || watched == groups_ || watched == twins_) &&
        event->type() == QEvent::FocusIn) {
        // The whole part where it fits, else its top.
        auto* view = static_cast<QWidget*>(watched);
        QScrollBar* bar = scroll_->verticalScrollBar();
        const int top = view->mapTo(scroll_->widget(), QPoint(0, 0)).y();
        const int room = scroll_->viewport()->height();
        const int margin = 6;
        if (view->height() + 2 * margin >= room || top - margin < bar->value())
            bar->setValue(top - margin);
        else if (top + view->height() + margin > bar->value() + room)
            bar->setValue(top + view->height() + margin - room);
    }
    if (watched == groups_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            use_current();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SymmetryWindow::use_current() {
    const int row = groups_->currentRow();
    // As the row's own button: not once the form is in other axes than those analysed.
    if (row >= 0 && groups_->cellWidget(row, 7) && groups_->cellWidget(row, 7)->isEnabled())
        emit use_requested(row);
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
        // The mouse's way; the keyboard's is the current row with Enter or Use Selected Group,
        // so Tab does not stop at every row's button.
        use->setFocusPolicy(Qt::NoFocus);
        connect(use, &QPushButton::clicked, this, [this, row] { emit use_requested(row); });
        groups_->setCellWidget(row, 7, use);
    }
    groups_->setCurrentCell(groups.isEmpty() ? -1 : 0, 0);
    use_->setEnabled(!groups.isEmpty());
    // The keyboard starts at the ranked groups: arrows choose, Enter uses.
    groups_->setFocus();

    const QJsonObject s = result.value(QStringLiteral("intensity_statistics")).toObject();
    // A group that makes every reflection centric leaves no acentric pair to test: the L-test
    // says nothing there and is not drawn.
    const bool l_applies = s.value(QStringLiteral("L_test_applies")).toBool(true);
    const QString l_test =
        l_applies ? QStringLiteral("L-test (Padilla and Yeates), %1 pairs: <|L|> = %2 "
                                   "(untwinned 0.500, perfect twin 0.375), <L^2> = %3 (0.333, "
                                   "0.200)")
                        .arg(figure(s.value(QStringLiteral("L_pairs")), 0),
                             figure(s.value(QStringLiteral("mean_abs_L")), 3),
                             figure(s.value(QStringLiteral("mean_L2")), 3))
                  : QStringLiteral("L-test: does not apply (the group makes every reflection "
                                   "centric)");
    statistics_->setText(
        QStringLiteral("Reflections: %1\n"
                       "<|E^2-1|> = %2   (centric 0.968, acentric 0.736)\n"
                       "P(centrosymmetric) = %3\n"
                       "%4\n"
                       "Wilson B = %5")
            .arg(figure(s.value(QStringLiteral("reflections")), 0),
                 figure(s.value(QStringLiteral("mean_abs_E2_minus_1")), 3),
                 figure(s.value(QStringLiteral("centrosymmetric_probability")), 3), l_test,
                 s.value(QStringLiteral("wilson_B")).isDouble()
                     ? figure(s.value(QStringLiteral("wilson_B")), 2) + QStringLiteral(" A^2")
                     : QStringLiteral("not fitted")));
    const QJsonArray nz = s.value(QStringLiteral("N_z")).toArray();
    const QJsonArray nl = l_applies ? s.value(QStringLiteral("N_L")).toArray() : QJsonArray();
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
    // An empty table would say nothing at all: "none" says that none was found.
    twins_->setVisible(!twins.isEmpty());
    no_twins_->setVisible(twins.isEmpty());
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
    use_->setEnabled(false);
    note_->setText(QStringLiteral("The form is now in the new axes: these figures were found in "
                                  "the old ones. Check Symmetry again before using another "
                                  "group."));
    note_->show();
}

} // namespace komavil
