// Check Symmetry: runs the reduction program's symmetry analysis on the job as the form holds
// it, in a private folder and in the background, and shows what it found.
#pragma once

#include "job/data_param.h"
#include "shell/symmetry/symmetry_window.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class QTemporaryDir;
class QWidget;

namespace komavil {

class FileDialogs;
class JobForm;
class Messages;

class SymmetryCheck : public QObject {
    Q_OBJECT
public:
    // `locate_program` gives the reduction program's path, empty when it is not found.
    SymmetryCheck(QWidget* main_window, JobForm& form, Messages& messages,
                  std::function<QString()> locate_program);
    ~SymmetryCheck() override;

    // Harvests the form over a copy of `job` (a field that fails its check is reported and
    // nothing starts) and starts the analysis; returns at once. A check still running is
    // brought forward instead.
    void start(const JobParams& job, FileDialogs& dialogs);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Ends the running analysis; nothing is reported.
    void cancel();

    QProgressDialog* progress_window() const { return progress_; }
    // The result window once a check has succeeded; else null.
    SymmetryWindow* result_window() const { return result_; }
    // The private folder of the running or last check; empty when none.
    QString work_folder() const;

signals:
    // "Use" has changed the form.
    void form_edited();
    // The check has ended, however it went.
    void finished();

private:
    void read_output();
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void signal_group(int signal);
    void use_group(int row);

    QWidget* main_window_;
    JobForm& form_;
    Messages& messages_;
    std::function<QString()> locate_program_;
    QProcess process_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString pending_;
    QString errors_;
    qint64 group_ = 0;
    bool cancelled_ = false;
    QTimer kill_timer_;
    // Owned by the main window, which may go first.
    QPointer<QProgressDialog> progress_;
    QPointer<SymmetryWindow> result_;
    // The index transformation the analysed job applied: a group in other axes composes
    // its reindexing with it.
    std::array<std::array<float, 3>, 3> transf_{};
    // What the analysed indices came from: the folder, the reflection file, its layout and the
    // transformation as the form held them. Another job's figures must not be used.
    QStringList analysed_;
    QStringList data_source() const;
};

} // namespace komavil
