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
class QTabWidget;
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

    // Says that there is no summary for the job, `why`, in place of an earlier run's figures;
    // a hidden window stays hidden.
    void show_none(const QString& why);

    // Moves the window beside `other` (to its right, else its left) when the screen has room.
    void place_beside(const QWidget* other);

    // The listing of the run shown: NAME.out beside its NAME.cif; empty when none is shown.
    QString listing_file() const;

    // The shell table as text, one line a shell, the columns apart by tabs, headed.
    QString shell_table_text() const;
    // Puts shell_table_text() on the clipboard.
    void copy_shell_table();

    // The whole summary as one HTML file of its own: the figures, the shell table and the
    // plots as inline SVG.
    QString report_html() const;
    // Asks for a file name and writes report_html() there. False when cancelled or failed.
    bool export_report();

    // Asks for a file name and writes the plot there as a PNG picture of plot_picture_size.
    // False when cancelled or failed.
    bool save_plot(PlotKind kind);

    QString shown_file() const { return cif_path_; }
    const RunFigures& figures() const { return figures_; }
    QTableWidget* figures_table() const { return table_; }
    QTableWidget* shell_table() const { return shells_; }
    QTabWidget* tabs() const { return tabs_; }
    QLabel* heading_label() const { return heading_; }
    QPushButton* listing_button() const { return listing_; }
    QPushButton* export_button() const { return export_; }
    QLabel* verdict_label() const { return verdict_; }
    QChartView* plot_view(PlotKind kind) const { return views_.at(kind); }
    QPushButton* save_button(PlotKind kind) const { return save_buttons_.at(kind); }

signals:
    // The user asked to see the run's listing.
    void listing_requested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    void fill_shells();
    void fit_table_height();
    void fit_columns();
    // Keeps the whole window, frame and all, inside the screen's available area: on a small or
    // magnified screen it is made smaller (its plots scroll) rather than run off the screen.
    void fit_on_screen();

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
    QTableWidget* shells_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QPushButton* listing_ = nullptr;
    QPushButton* export_ = nullptr;
    std::map<PlotKind, QChartView*> views_;
    std::map<PlotKind, QPushButton*> save_buttons_;
};

} // namespace komavil
