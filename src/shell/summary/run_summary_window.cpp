#include "shell/summary/run_summary_window.h"

#include "shell/file_dialogs.h"
#include "shell/summary/summary_rows.h"
#include "support/io_messages.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace komavil {

namespace {

QTableWidgetItem* cell(const std::string& text) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The table of figures, which can say how tall a row wants to be at the columns' widths.
class FiguresTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    int wished_row_height(int row) const { return sizeHintForRow(row); }
};

// The proposed name of a saved plot: beside the CIF file, named after it and the plot.
QString plot_file_name(const QString& cif_path, PlotKind kind) {
    const QFileInfo cif(cif_path);
    const QString name = cif.completeBaseName() + "-" + plot_key(kind) + ".png";
    return cif.path() == "." ? name : cif.path() + "/" + name;
}

} // namespace

RunSummaryWindow::RunSummaryWindow(Messages& messages, FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), messages_(messages), dialogs_(dialogs) {
    setWindowTitle("Run Summary");
    setObjectName("run_summary");

    heading_ = new QLabel;
    heading_->setObjectName("heading");
    heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verdict_ = new QLabel;
    verdict_->setObjectName("verdict");
    verdict_->setWordWrap(true);
    QFont bold = verdict_->font();
    bold.setBold(true);
    verdict_->setFont(bold);

    table_ = new FiguresTable(0, 3);
    table_->setObjectName("figures");
    table_->setHorizontalHeaderLabels({"Figure", "Value", "Note"});
    table_->verticalHeader()->hide();
    // Rows follow the width of the note column, and the table is given the height of its
    // rows where the window has room, so every figure shows without scrolling.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this,
            &RunSummaryWindow::fit_table_height, Qt::QueuedConnection);
    table_->setWordWrap(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setStretchLastSection(true);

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
        view->setMinimumSize(300, 180);
        auto* save = new QPushButton("Save as PNG...");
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

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(verdict_);
    auto* lower = new QWidget;
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    lower_layout->addWidget(no_shells_);
    lower_layout->addWidget(plots_, 1);
    lower_layout->addStretch(0);
    splitter_ = new QSplitter(Qt::Vertical);
    splitter_->addWidget(table_);
    splitter_->addWidget(lower);
    splitter_->setStretchFactor(1, 1);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_, 1);
    layout->addWidget(buttons);
    const QRect room = screen()->availableGeometry();
    resize(std::min(1000, room.width()), std::min(1000, room.height() * 9 / 10));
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
    table_->resizeColumnToContents(0);
    table_->resizeColumnToContents(1);
    table_->setCurrentCell(-1, -1);
    // The rows' heights are known once the window is laid out with the new text.
    QMetaObject::invokeMethod(this, &RunSummaryWindow::fit_table_height, Qt::QueuedConnection);

    verdict_->setText(poor.isEmpty() ? "No figure looks poor."
                                     : "Worth a look: " + poor.join(", ") + ".");

    no_shells_->setVisible(figures_.shells.empty());
    plots_->setVisible(!figures_.shells.empty());
    for (PlotKind kind : all_plots) {
        QChartView* view = views_.at(kind);
        QChart* old = view->chart();
        view->setChart(make_resolution_chart(kind, figures_.shells));
        delete old;
        save_buttons_.at(kind)->setEnabled(has_points(kind, figures_.shells));
    }
}

void RunSummaryWindow::fit_table_height() {
    // The rows' wished heights at the columns' present widths: the header sets the rows to
    // them later, and does not always say when.
    int height = table_->horizontalHeader()->sizeHint().height() + 2 * table_->frameWidth();
    for (int r = 0; r < table_->rowCount(); ++r)
        height += std::max(static_cast<FiguresTable*>(table_)->wished_row_height(r),
                           table_->verticalHeader()->minimumSectionSize());
    const int total = splitter_->height() - splitter_->handleWidth();
    if (total > 0)
        splitter_->setSizes({std::min(height, total / 2 + total / 4), total - height});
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
    QChartView picture(make_resolution_chart(kind, figures_.shells));
    picture.chart()->setMargins(QMargins(12, 12, 12, 12));
    picture.setRenderHint(QPainter::Antialiasing);
    picture.resize(plot_picture_size);
    QImageWriter writer(path, "png");
    if (!writer.write(picture.grab().toImage())) {
        messages_.error_message(
            ("The plot cannot be saved as " + path + ": " + writer.errorString()).toStdString());
        return false;
    }
    return true;
}

} // namespace komavil
