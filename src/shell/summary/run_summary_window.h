// The Run Summary window: what a run's NAME.cif says about the data at a glance, with the
// shell table plotted against resolution. One per main window, non-modal, reused.
#pragma once

#include "shell/summary/resolution_plots.h"
#include "shell/summary/run_figures.h"

#include <QSize>
#include <QString>
#include <QWidget>
#include <map>

class QChartView;
class QLabel;
class QPushButton;
class QSplitter;
class QTableWidget;

namespace komavil {

class FileDialogs;
class Messages;

// The size in pixels of a plot saved as PNG.
inline constexpr QSize plot_picture_size{900, 560};

class RunSummaryWindow : public QWidget {
    Q_OBJECT
public:
    // `parent`, usually the main window, owns the window; it still shows as a window of its own.
    RunSummaryWindow(Messages& messages, FileDialogs& dialogs, QWidget* parent = nullptr);

    // Reads `cif_path` and shows its summary, raising the window. False, after telling the
    // user why and hiding the window, when there is no such file, when it is older than the
    // job file `job_file_path` (the job changed after that run), or when it cannot be read.
    bool show_for(const QString& cif_path, const QString& job_file_path);

    // Moves the window beside `other` (to its right, else its left) when the screen has room.
    void place_beside(const QWidget* other);

    // Asks for a file name and writes the plot there as a PNG picture of plot_picture_size.
    // False when cancelled or failed.
    bool save_plot(PlotKind kind);

    QString shown_file() const { return cif_path_; }
    const RunFigures& figures() const { return figures_; }
    QTableWidget* figures_table() const { return table_; }
    QLabel* verdict_label() const { return verdict_; }
    QChartView* plot_view(PlotKind kind) const { return views_.at(kind); }
    QPushButton* save_button(PlotKind kind) const { return save_buttons_.at(kind); }

private:
    void fill();
    void fit_table_height();

    Messages& messages_;
    FileDialogs& dialogs_;
    QString cif_path_;
    RunFigures figures_;
    QLabel* heading_ = nullptr;
    QLabel* verdict_ = nullptr;
    QLabel* no_shells_ = nullptr;
    QWidget* plots_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QTableWidget* table_ = nullptr;
    std::map<PlotKind, QChartView*> views_;
    std::map<PlotKind, QPushButton*> save_buttons_;
};

} // namespace komavil
