#include "shell/summary/run_summary_window.h"

#include "shell/elided_label.h"
#include "shell/file_dialogs.h"
#include "shell/screen_fit.h"
#include "shell/summary/summary_rows.h"
#include "support/io_messages.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDate>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImageWriter>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <utility>

namespace komavil {

namespace {

QTableWidgetItem* cell(const std::string& text) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // From the top: a note cut to a few lines shows its beginning, not its middle.
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    return item;
}

// The table of figures, which can say how tall a row wants to be at the columns' widths, and
// tells when its width changes.
class FiguresTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    int wished_row_height(int row) const { return sizeHintForRow(row); }
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTableWidget::resizeEvent(event);
        if (resized)
            resized();
    }
};

// The lines of text a row of figures shows at most: a long note is cut with "…" (the whole of
// it is the cell's tip) rather than make its row tall, so the table keeps several rows in view.
constexpr int row_lines = 3;

// The height of a plot in the window, in lines of text.
constexpr int plot_lines = 10;

// The proposed name of a saved plot: beside the CIF file, named after it and the plot.
QString plot_file_name(const QString& cif_path, PlotKind kind) {
    const QFileInfo cif(cif_path);
    const QString name = cif.completeBaseName() + "-" + plot_key(kind) + ".png";
    return cif.path() == "." ? name : cif.path() + "/" + name;
}

// The shell table's headings; its completeness says what it counts.
QStringList shell_columns(const RunFigures& f) {
    const QString basis = completeness_basis(f);
    return {"d (Å)",
            "Measured",
            "Unique",
            "Multiplicity",
            basis.isEmpty() ? QString("Completeness (%)") : "Completeness, " + basis + " (%)",
            "⟨I/σ⟩",
            "Rmerge",
            "CC½",
            "Rpim"};
}

QString value_text(const std::optional<double>& v, int decimals) {
    return v ? QString::fromStdString(fixed(*v, decimals)) : QStringLiteral("-");
}

// One shell's row of texts, in the order of shell_columns.
QStringList shell_row(const ShellFigures& s) {
    const QString d = (s.d_low ? QString::fromStdString(fixed(*s.d_low, 2)) : QString("?")) +
                      " - " +
                      (s.d_high ? QString::fromStdString(fixed(*s.d_high, 2)) : QString("?"));
    return {d,
            value_text(s.measured, 0),
            value_text(s.unique, 0),
            value_text(s.multiplicity, 2),
            value_text(s.percent_possible, 1),
            value_text(s.i_over_sigma, 1),
            value_text(s.r_merge, 4),
            value_text(s.cc_half, 3),
            value_text(s.r_pim, 4)};
}

// Draws a plot on `painter` filling `size`. The chart sits in a scene of its own and is given
// its size before it is drawn: a chart view that is never shown keeps its default size whatever
// it is resized to, and lays its chart out at a few dozen pixels with every label elided.
void draw_plot(QPainter& painter, PlotKind kind, const RunFigures& figures, QSize size) {
    QGraphicsScene scene;
    QChart* chart = make_resolution_chart(kind, figures.shells, completeness_basis(figures));
    scene.addItem(chart); // the scene owns it
    chart->setMargins(QMargins(12, 12, std::max(12, chart->margins().right()), 12));
    const QRectF area(QPointF(0, 0), size);
    chart->setGeometry(area);
    if (chart->layout())
        chart->layout()->activate();
    scene.setSceneRect(area);
    scene.setBackgroundBrush(Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    scene.render(&painter, area, area);
}

// Qt's SVG writer numbers its ids afresh in every file ("gradient1", "clip1"), so several
// plots in one page would point at each other's definitions: each plot's ids get its prefix.
QString with_prefixed_ids(QString svg, const QString& prefix) {
    static const QRegularExpression id(QStringLiteral(R"re(\bid="([^"]+)")re"));
    static const QRegularExpression url(QStringLiteral(R"(url\(#([^)]+)\))"));
    static const QRegularExpression href(QStringLiteral(R"re(\bhref="#([^"]+)")re"));
    svg.replace(id, "id=\"" + prefix + "\\1\"");
    svg.replace(url, "url(#" + prefix + "\\1)");
    svg.replace(href, "href=\"#" + prefix + "\\1\"");
    return svg;
}

// A plot drawn as SVG at the size of a saved picture, without the XML prologue, to sit inside
// an HTML page beside the others.
QString plot_svg(PlotKind kind, const RunFigures& figures) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(plot_picture_size);
    svg.setViewBox(QRect(QPoint(0, 0), plot_picture_size));
    // Text is measured for the screen when the chart is laid out; drawn at another resolution
    // it would no longer fit the room it was given.
    svg.setResolution(QPixmap(1, 1).logicalDpiY());
    svg.setTitle(plot_title(kind, completeness_basis(figures)));
    {
        QPainter painter(&svg);
        draw_plot(painter, kind, figures, plot_picture_size);
    }
    const QString text = QString::fromUtf8(buffer.data());
    const qsizetype start = text.indexOf("<svg");
    return start < 0 ? QString() : with_prefixed_ids(text.mid(start), plot_key(kind) + "-");
}

} // namespace

RunSummaryWindow::RunSummaryWindow(Messages& messages, FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), messages_(messages), dialogs_(dialogs) {
    setWindowTitle("Run Summary");
    setObjectName("run_summary");

    // A long path is shortened in its middle: it must never widen the window.
    heading_ = new ElidedLabel;
    heading_->setObjectName("heading");
    verdict_ = new QLabel;
    verdict_->setObjectName("verdict");
    verdict_->setWordWrap(true);
    QFont bold = verdict_->font();
    bold.setBold(true);
    verdict_->setFont(bold);

    auto* figures_table = new FiguresTable(0, 3);
    table_ = figures_table;
    table_->setObjectName("figures");
    table_->setHorizontalHeaderLabels({"Figure", "Value", "Note"});
    table_->verticalHeader()->hide();
    // Rows follow the widths of the columns, up to a few lines, and the table is given the
    // height of its rows where the window has room, so every figure shows without scrolling.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setMinimumSectionSize(table_->fontMetrics().height() + 4);
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this,
            &RunSummaryWindow::fit_table_height, Qt::QueuedConnection);
    table_->setWordWrap(true);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(table_, &QTableWidget::currentCellChanged, this, &RunSummaryWindow::fit_table_height,
            Qt::QueuedConnection);
    figures_table->resized = [this] {
        QMetaObject::invokeMethod(this, &RunSummaryWindow::fit_columns, Qt::QueuedConnection);
    };
    // Tab leaves the table for the next control, as everywhere else; the arrows move in it.
    table_->setTabKeyNavigation(false);

    no_shells_ = new QLabel("The run gives no shell table, so there is nothing to plot by "
                            "resolution: not given.");
    no_shells_->setObjectName("no_shells");
    no_shells_->setWordWrap(true);

    plots_ = new QWidget;
    auto* grid = new QGridLayout(plots_);
    grid->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    for (PlotKind kind : all_plots) {
        auto* view = new QChartView(new QChart);
        view->setObjectName("plot_" + plot_key(kind));
        view->setRenderHint(QPainter::Antialiasing);
        // Narrow enough that the window fits beside the listing on a laptop screen, and tall
        // enough for a title, five labels up the side and two lines below: a chart with less
        // room elides every label. A tall table of figures scrolls rather than take that room.
        view->setMinimumSize(200, plot_lines * view->fontMetrics().height());
        auto* save = new QPushButton("Sa&ve as PNG...");
        save->setObjectName("save_" + plot_key(kind));
        save->setToolTip("Save the plot \"" + plot_title(kind) + "\" as a PNG picture");
        connect(save, &QPushButton::clicked, this, [this, kind] { save_plot(kind); });
        auto* box = new QVBoxLayout;
        box->addWidget(view, 1);
        box->addWidget(save, 0, Qt::AlignRight);
        grid->addLayout(box, i / 2, i % 2);
        views_[kind] = view;
        save_buttons_[kind] = save;
        ++i;
    }

    shells_ = new QTableWidget(0, static_cast<int>(shell_columns({}).size()));
    shells_->setObjectName("shells");
    shells_->setHorizontalHeaderLabels(shell_columns({}));
    shells_->verticalHeader()->hide();
    shells_->setSelectionBehavior(QAbstractItemView::SelectRows);
    shells_->setTabKeyNavigation(false);
    shells_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* copy = new QPushButton("C&opy Table");
    copy->setObjectName("copy_shells");
    copy->setToolTip("Copy the shell table as text, the columns apart by tabs");
    connect(copy, &QPushButton::clicked, this, &RunSummaryWindow::copy_shell_table);
    auto* copy_keys = new QShortcut(QKeySequence::Copy, shells_);
    copy_keys->setContext(Qt::WidgetShortcut);
    connect(copy_keys, &QShortcut::activated, this, &RunSummaryWindow::copy_shell_table);
    auto* shells_page = new QWidget;
    auto* shells_layout = new QVBoxLayout(shells_page);
    shells_layout->addWidget(shells_, 1);
    shells_layout->addWidget(copy, 0, Qt::AlignRight);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    listing_ = buttons->addButton("&Listing", QDialogButtonBox::ActionRole);
    listing_->setObjectName("listing");
    listing_->setToolTip("Bring the run's listing forward");
    connect(listing_, &QPushButton::clicked, this, &RunSummaryWindow::listing_requested);
    export_ = buttons->addButton("&Export Report...", QDialogButtonBox::ActionRole);
    export_->setObjectName("export_report");
    export_->setToolTip("Write the summary, the shell table and the plots as one HTML file");
    connect(export_, &QPushButton::clicked, this, &RunSummaryWindow::export_report);
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // The tabs from anywhere in the window, as a tab widget takes them from within itself.
    const auto to_tab = [this](int step) {
        tabs_->setCurrentIndex((tabs_->currentIndex() + step + tabs_->count()) % tabs_->count());
    };
    for (const auto& [keys, step] :
         {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
          std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
          std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
          std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
          std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [to_tab, step = step] { to_tab(step); });
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(verdict_);
    auto* lower = new QWidget;
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    lower_layout->addWidget(no_shells_);
    lower_layout->addWidget(plots_, 1);
    lower_layout->addStretch(0);
    // On a small or magnified screen the plots scroll, at the size their labels need, rather
    // than shrink until every label is "…" or make the window taller than the screen.
    auto* plots_scroll = new QScrollArea;
    plots_scroll->setObjectName("plots_scroll");
    plots_scroll->setWidget(lower);
    plots_scroll->setWidgetResizable(true);
    plots_scroll->setFrameShape(QFrame::NoFrame);
    plots_scroll->setFocusPolicy(Qt::NoFocus);
    tabs_ = new QTabWidget;
    tabs_->setObjectName("tabs");
    tabs_->addTab(plots_scroll, "&Plots");
    tabs_->addTab(shells_page, "&Shells");
    splitter_ = new QSplitter(Qt::Vertical);
    splitter_->addWidget(table_);
    splitter_->addWidget(tabs_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_, 1);
    layout->addWidget(buttons);
    const QRect room = screen()->availableGeometry();
    resize(std::min(1000, room.width() - frame_allowance.width()),
           std::min(1000, room.height() * 9 / 10));
    fit_on_screen();
}

void RunSummaryWindow::fit_on_screen() {
    keep_on_screen(this);
}

void RunSummaryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QMetaObject::invokeMethod(this, &RunSummaryWindow::fit_on_screen, Qt::QueuedConnection);
}

void RunSummaryWindow::fit_columns() {
    // The figure's name and its value take what they need up to a share of the width each;
    // the note keeps the rest, never less than a third, so that a long value (the counts of a
    // run of 10^7 observations) does not leave it one letter wide.
    QHeaderView* header = table_->horizontalHeader();
    const int room = table_->viewport()->width();
    if (room <= 0 || table_->rowCount() == 0)
        return;
    const int padding = 2 * table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    auto wanted = [&](int column) {
        const QString title = table_->horizontalHeaderItem(column)->text();
        int w = header->fontMetrics().horizontalAdvance(title) + 2 * padding;
        for (int r = 0; r < table_->rowCount(); ++r)
            if (const QTableWidgetItem* item = table_->item(r, column))
                w = std::max(w, table_->fontMetrics().horizontalAdvance(item->text()) + padding +
                                    (item->icon().isNull() ? 0 : table_->iconSize().width() + 4));
        return w;
    };
    const int figure = std::min(wanted(0), room * 3 / 10);
    const int value = std::min(wanted(1), room * 35 / 100);
    const QSignalBlocker quiet(header);
    header->resizeSection(0, figure);
    header->resizeSection(1, value);
    fit_table_height();
}

bool RunSummaryWindow::show_for(const QString& cif_path, const QString& job_file_path) {
    const QFileInfo cif(cif_path);
    const QFileInfo job(job_file_path);
    auto refuse = [this](const QString& why, bool error) {
        hide(); // an earlier summary must not pass for this job's
        (error ? messages_.error_message(why.toStdString())
               : messages_.info_message(why.toStdString()));
        return false;
    };
    if (!cif.isFile())
        return refuse("There is no run summary for this job: " + cif_path +
                          " does not exist. Run the job to make one.",
                      false);
    if (job.isFile() && cif.lastModified() < job.lastModified())
        return refuse("The run summary " + cif_path + " is older than the job file " +
                          job_file_path +
                          ": the job has changed since it was last run. Run it again to see "
                          "its summary.",
                      false);
    RunFiguresResult read = read_run_figures(cif_path.toStdString());
    if (!read.figures)
        return refuse("The run summary " + cif_path +
                          " cannot be read: " + QString::fromStdString(read.error),
                      true);
    cif_path_ = cif_path;
    figures_ = std::move(*read.figures);
    heading_->setText(cif_path + ", written " + cif.lastModified().toString("dd/MM/yyyy HH:mm:ss"));
    heading_->setToolTip(heading_->text());
    setWindowTitle("Run Summary - " + cif.fileName());
    fill();
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    return true;
}

void RunSummaryWindow::fill() {
    const QFileInfo cif(cif_path_);
    const QString rejected = cif.completeBaseName() + ".rej";
    const std::vector<SummaryRow> rows = summary_rows(figures_, rejected.toStdString());

    table_->setRowCount(static_cast<int>(rows.size()));
    QStringList poor;
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const SummaryRow& row = rows[static_cast<std::size_t>(r)];
        auto* value = cell(row.value);
        auto* hint = cell(row.hint);
        // The whole text where a narrow column or a long note cuts it.
        value->setToolTip(QString::fromStdString(row.value));
        hint->setToolTip(QString::fromStdString(row.hint));
        if (row.poor) {
            poor << QString::fromStdString(row.figure);
            QFont bold = value->font();
            bold.setBold(true);
            value->setFont(bold);
            hint->setIcon(warning);
            hint->setForeground(QColor(160, 0, 0));
        }
        table_->setItem(r, 0, cell(row.figure));
        table_->setItem(r, 1, value);
        table_->setItem(r, 2, hint);
    }
    table_->setCurrentCell(-1, -1);
    // The columns and the rows' heights are known once the window is laid out with the new
    // text.
    QMetaObject::invokeMethod(this, &RunSummaryWindow::fit_columns, Qt::QueuedConnection);

    verdict_->setText(poor.isEmpty() ? "No figure looks poor."
                                     : "Worth a look: " + poor.join(", ") + ".");

    fill_shells();
    listing_->setEnabled(true);
    export_->setEnabled(true);
    no_shells_->setVisible(figures_.shells.empty());
    plots_->setVisible(!figures_.shells.empty());
    for (PlotKind kind : all_plots) {
        QChartView* view = views_.at(kind);
        QChart* old = view->chart();
        view->setChart(make_resolution_chart(kind, figures_.shells, completeness_basis(figures_)));
        save_buttons_.at(kind)->setToolTip("Save the plot \"" +
                                           plot_title(kind, completeness_basis(figures_)) +
                                           "\" as a PNG picture");
        delete old;
        save_buttons_.at(kind)->setEnabled(has_points(kind, figures_.shells));
    }
}

void RunSummaryWindow::fit_table_height() {
    // Each row as tall as its text at the columns' present widths, up to a few lines; the
    // current row shows the whole of its note, so a keyboard user reads it by moving there.
    // The table's share of the window follows the rows as cut, and stays put as the current
    // row moves.
    const int most = row_lines * table_->fontMetrics().lineSpacing() + 2;
    const int least = table_->verticalHeader()->minimumSectionSize();
    const int current = table_->currentRow();
    int height = table_->horizontalHeader()->sizeHint().height() + 2 * table_->frameWidth();
    for (int r = 0; r < table_->rowCount(); ++r) {
        const int wished = static_cast<FiguresTable*>(table_)->wished_row_height(r);
        const int cut = std::clamp(wished, least, most);
        const int row = r == current ? std::max(wished, least) : cut;
        if (table_->rowHeight(r) != row)
            table_->setRowHeight(r, row);
        height += cut;
    }
    const int total = splitter_->height() - splitter_->handleWidth();
    if (total > 0) {
        // The plots keep the height their labels need where the window has it, and the table
        // scrolls, a few rows in view at least; on a smaller screen the plots scroll instead.
        const int plots_need =
            figures_.shells.empty()
                ? 0
                : plots_->minimumSizeHint().height() + tabs_->tabBar()->sizeHint().height() + 16;
        const int few_rows =
            table_->horizontalHeader()->sizeHint().height() + 2 * table_->frameWidth() + 6 * least;
        int shown = std::min(height, total * 3 / 4);
        if (total - shown < plots_need)
            shown = std::min(height, std::max(total - plots_need, few_rows));
        splitter_->setSizes({shown, total - shown});
    }
    if (current >= 0)
        table_->scrollTo(table_->currentIndex());
    // Rows that moved are drawn afresh, not left where they were, once the view has taken
    // their new heights (it lays itself out later).
    QTimer::singleShot(0, table_->viewport(),
                       [viewport = table_->viewport()] { viewport->update(); });
}

void RunSummaryWindow::show_none(const QString& why) {
    cif_path_.clear();
    figures_ = RunFigures{};
    setWindowTitle("Run Summary");
    heading_->setText(why);
    heading_->setToolTip(why);
    verdict_->setText(why);
    table_->setRowCount(0);
    shells_->setRowCount(0);
    no_shells_->setVisible(false);
    plots_->setVisible(false);
    listing_->setEnabled(false);
    export_->setEnabled(false);
}

QString RunSummaryWindow::listing_file() const {
    if (cif_path_.isEmpty())
        return {};
    const QFileInfo cif(cif_path_);
    return cif.dir().filePath(cif.completeBaseName() + ".out");
}

void RunSummaryWindow::fill_shells() {
    shells_->setHorizontalHeaderLabels(shell_columns(figures_));
    shells_->setRowCount(static_cast<int>(figures_.shells.size()));
    for (int r = 0; r < shells_->rowCount(); ++r) {
        const QStringList row = shell_row(figures_.shells[static_cast<std::size_t>(r)]);
        for (int c = 0; c < row.size(); ++c) {
            auto* item = new QTableWidgetItem(row[c]);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter);
            shells_->setItem(r, c, item);
        }
    }
}

QString RunSummaryWindow::shell_table_text() const {
    QStringList lines{shell_columns(figures_).join('\t')};
    for (const ShellFigures& s : figures_.shells)
        lines << shell_row(s).join('\t');
    return lines.join('\n') + '\n';
}

void RunSummaryWindow::copy_shell_table() {
    QGuiApplication::clipboard()->setText(shell_table_text());
}

QString RunSummaryWindow::report_html() const {
    const QFileInfo cif(cif_path_);
    const std::vector<SummaryRow> rows =
        summary_rows(figures_, (cif.completeBaseName() + ".rej").toStdString());
    auto esc = [](const QString& t) { return t.toHtmlEscaped(); };
    auto esc_s = [](const std::string& t) { return QString::fromStdString(t).toHtmlEscaped(); };
    auto table = [&esc_s](const std::vector<SummaryRow>& lines, const QString& head, bool notes) {
        QString t = "<table>\n<tr>" + head + "</tr>\n";
        for (const SummaryRow& r : lines) {
            t += QString(r.poor ? "<tr class=\"poor\">" : "<tr>") + "<td>" + esc_s(r.figure) +
                 "</td><td>" + esc_s(r.value) + "</td>";
            if (notes)
                t += "<td>" + esc_s(r.hint) + "</td>";
            t += "</tr>\n";
        }
        return t + "</table>\n";
    };
    // The report is passed on: it names the run by its job's folder, never by where that
    // folder lies on this machine.
    const QString folder = cif.absoluteDir().dirName();
    const QString run = folder.isEmpty() ? cif.fileName() : folder + "/" + cif.fileName();
    QStringList poor;
    for (const SummaryRow& r : rows)
        if (r.poor)
            poor << QString::fromStdString(r.figure);

    QString h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
    h += "<title>Run Summary - " + esc(cif.fileName()) + "</title>\n";
    h += "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         "td,th{border:1px solid #999;padding:2px 8px}td.n{text-align:right}"
         "tr.poor td{color:#a00000}svg{max-width:100%;height:auto}</style>\n";
    h += "</head>\n<body>\n<h1>Run Summary</h1>\n";
    h += "<p>" + esc(run) + ", written " +
         cif.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + "; report made " +
         QDate::currentDate().toString(Qt::ISODate) + ".</p>\n";
    h += "<p><b>" +
         esc(poor.isEmpty() ? "No figure looks poor." : "Worth a look: " + poor.join(", ") + ".") +
         "</b></p>\n";
    h += "<h2>Figures</h2>\n" + table(rows, "<th>Figure</th><th>Value</th><th>Note</th>", true);
    if (const std::string verdict = symmetry_verdict(figures_); !verdict.empty())
        h += "<h2>Symmetry</h2>\n<p>" + esc_s(verdict) + "</p>\n";
    if (const auto stats = intensity_statistics(figures_); !stats.empty())
        h += "<h2>Intensity statistics</h2>\n" +
             table(stats, "<th>Statistic</th><th>Value</th>", false);
    if (const auto domains = twin_domains(figures_); !domains.empty())
        h += "<h2>Twinning</h2>\n" +
             table(domains, "<th>Domain</th><th>Estimated fraction</th>", false);
    if (!figures_.shells.empty()) {
        h += "<h2>Shells</h2>\n<table>\n<tr>";
        for (const QString& c : shell_columns(figures_))
            h += "<th>" + esc(c) + "</th>";
        h += "</tr>\n";
        for (const ShellFigures& s : figures_.shells) {
            h += "<tr>";
            const QStringList row = shell_row(s);
            for (int c = 0; c < row.size(); ++c)
                h += QString(c == 0 ? "<td>" : "<td class=\"n\">") + esc(row[c]) + "</td>";
            h += "</tr>\n";
        }
        h += "</table>\n<h2>Plots</h2>\n";
        for (PlotKind kind : all_plots)
            if (has_points(kind, figures_.shells))
                h += "<figure>\n" + plot_svg(kind, figures_) + "\n<figcaption>" +
                     esc(plot_title(kind, completeness_basis(figures_))) +
                     "</figcaption>\n</figure>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

bool RunSummaryWindow::export_report() {
    if (cif_path_.isEmpty())
        return false;
    const QFileInfo cif(cif_path_);
    FileSelection selection;
    selection.mode = FileSelection::Mode::Save;
    selection.title = "Export Report";
    selection.filter = "HTML Files (*.html)";
    selection.name = cif.dir().filePath(cif.completeBaseName() + "-report.html").toStdString();
    selection.default_suffix = "html";
    const auto answer = dialogs_.select_file(selection);
    if (!answer)
        return false;
    const QString path = QString::fromStdString(*answer);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(report_html().toUtf8()) < 0 ||
        !file.commit()) {
        messages_.error_message(
            ("The report cannot be written to " + path + ": " + file.errorString()).toStdString());
        return false;
    }
    // Said where, whole: the file is to be passed on, and the dialog may have moved it.
    messages_.info_message(("The report was written to " +
                            QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + ".")
                               .toStdString());
    return true;
}

void RunSummaryWindow::place_beside(const QWidget* other) {
    if (!other)
        return;
    const QScreen* screen = other->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect beside = other->frameGeometry();
    const QSize size = frameGeometry().size();
    if (beside.right() + size.width() <= room.right())
        move(beside.right() + 1, std::max(beside.top(), room.top()));
    else if (beside.left() - size.width() >= room.left())
        move(beside.left() - size.width(), std::max(beside.top(), room.top()));
}

bool RunSummaryWindow::save_plot(PlotKind kind) {
    FileSelection selection;
    selection.mode = FileSelection::Mode::Save;
    selection.title = "Save Plot as PNG";
    selection.filter = "PNG Images (*.png)";
    selection.name = plot_file_name(cif_path_, kind).toStdString();
    selection.default_suffix = "png";
    const auto answer = dialogs_.select_file(selection);
    if (!answer)
        return false;
    const QString path = QString::fromStdString(*answer);
    // Drawn afresh at a size fit for a report, whatever the size of the window.
    QImage picture(plot_picture_size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        draw_plot(painter, kind, figures_, plot_picture_size);
    }
    QImageWriter writer(path, "png");
    if (!writer.write(picture)) {
        messages_.error_message(
            ("The plot cannot be saved as " + path + ": " + writer.errorString()).toStdString());
        return false;
    }
    return true;
}

} // namespace komavil
