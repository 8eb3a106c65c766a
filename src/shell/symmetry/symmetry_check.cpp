/*
 * Runs the reduction program's symmetry analysis as a background child process on a harvested copy
 * of the job, written as a job file in a fresh temporary folder, and shows the JSON result in a
 * SymmetryWindow. start writes the file and launches the process, read_output turns percent lines
 * on standard output into progress, and on_finished reports a failure or loads the result.
 * use_group writes a chosen group back into the form, but only while the form still names the data
 * captured at start. Cancel sends SIGTERM to the child's process group, and a single-shot timer
 * escalates to SIGKILL.
 */
#include "shell/symmetry/symmetry_check.h"

#include "job/form_procedures.h"
#include "job/identifiers.h"
#include "job/job_form.h"
#include "jobfile/komavil_file.h"
#include "shell/symmetry/symmetry_window.h"
#include "support/io_messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <sys/types.h>
#include <unistd.h>

namespace komavil {

namespace {
// The job's name in the private folder; the results are named after it.
const char* const check_code = "check";
// How long a cancelled analysis gets to end on SIGTERM before it is killed.
constexpr int kill_delay_ms = 3000;

// Gives the scratch harvest a MenuStates whose menu_set_state does nothing, so checking the copy
// never touches the real menus.
class NoMenu : public MenuStates {
public:
    void menu_set_state(int, bool) override {}
};

QString number_text(double x, int decimals) {
    QString s = QString::number(x, 'f', decimals);
    // 8.6543 rather than 8.654300, 90 rather than 90.0000
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    // A tiny negative such as -0.00001 at 4 decimals prints as -0.0000, which trims to -0 and is
    // shown as 0.
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}
} // namespace

SymmetryCheck::SymmetryCheck(QWidget* main_window, JobForm& form, Messages& messages,
                             std::function<QString()> locate_program)
    : main_window_(main_window), form_(form), messages_(messages),
      locate_program_(std::move(locate_program)) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child before the program starts: setpgid(0, 0) makes it the leader of a new
    // group whose id is its pid, which signal_group relies on.
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &SymmetryCheck::read_output);
    // Standard error is kept whole so that on_finished can quote it when the run fails.
    connect(&process_, &QProcess::readyReadStandardError, this,
            [this] { errors_ += QString::fromLocal8Bit(process_.readAllStandardError()); });
    connect(&process_, &QProcess::finished, this, &SymmetryCheck::on_finished);
    // Started by cancel and stopped by on_finished, so SIGKILL follows SIGTERM only if the program
    // is still running kill_delay_ms later.
    kill_timer_.setSingleShot(true);
    connect(&kill_timer_, &QTimer::timeout, this, [this] { signal_group(SIGKILL); });

    // The range 0..0 shows a busy indicator until read_output sees the first percent line.
    progress_ = new QProgressDialog(QStringLiteral("Checking the symmetry of the job ..."),
                                    QStringLiteral("Cancel"), 0, 0, main_window);
    progress_->setObjectName(QStringLiteral("symmetry_progress"));
    progress_->setWindowTitle(QStringLiteral("Check Symmetry"));
    // The form stays usable while the analysis runs.
    progress_->setWindowModality(Qt::NonModal);
    // Without these, reaching 100 would hide or reset the dialog on its own; on_finished hides it
    // instead.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    // Its timer would show it at once, before any check has started.
    progress_->reset();
    progress_->hide();
    connect(progress_, &QProgressDialog::canceled, this, &SymmetryCheck::cancel);
}

SymmetryCheck::~SymmetryCheck() {
    // An analysis ended by the program's end reports nothing.
    process_.disconnect(this);
    if (running()) {
        signal_group(SIGKILL);
        process_.waitForFinished(kill_delay_ms);
    }
    // The window's parent is the main window; if that has already destroyed it, the QPointer
    // yields null and the delete does nothing.
    delete result_.data();
}

QString SymmetryCheck::work_folder() const {
    // Empty before the first start and after a folder could not be made.
    return folder_ ? folder_->path() : QString();
}

void SymmetryCheck::start(const JobParams& job, FileDialogs& dialogs) {
    if (running()) {
        progress_->show();
        progress_->raise();
        return;
    }
    // Harvested into a copy: the job on show and every file of the user stay as they are.
    JobParams copy = job;
    // Cleared so that a failure reported by read_dialog_info in this harvest is told apart from an
    // earlier one.
    copy.exit_code = 0;
    NoMenu no_menu;
    StringErrorState errors;
    FormContext scratch{copy, form_, no_menu, messages_, dialogs, errors};
    read_dialog_info(scratch);
    if (copy.exit_code != 0)
        return;

    const QString program = locate_program_ ? locate_program_() : QString();
    if (program.isEmpty()) {
        messages_.error_message("The reduction program komavil was not found next to "
                                "komavil-gui or on the search path (PATH).");
        return;
    }
    // Replacing folder_ destroys the previous QTemporaryDir, and with it the last check's folder,
    // which Qt removes by default.
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                              QStringLiteral("/komavil-symmetry-XXXXXX"));
    if (!folder_->isValid()) {
        messages_.error_message(
            with_file_and_reason("No private folder for the symmetry check could be made!",
                                 QDir::toNativeSeparators(QDir::tempPath()).toStdString(),
                                 folder_->errorString().toStdString()));
        folder_.reset();
        return;
    }
    // The reflection file stays where it is, named by its whole path from the job's folder.
    const QString data = QString::fromStdString(copy.file_dat.str());
    // The program runs inside the private folder, so a relative path is made absolute against the
    // current folder first; an empty path stays empty.
    if (!data.trimmed().isEmpty())
        copy.file_dat = QDir::current().absoluteFilePath(data).toStdString();
    copy.Codefile = check_code;
    copy.file_inp = std::string(check_code) + ".kvl";
    copy.file_out = check_code;
    // Kept as the identity when the job applies no transformation, so that use_group can always
    // compose the reindexing with it.
    transf_ = copy.transf_ind ? copy.transhkl : Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    write_komavil_file_at(
        std::filesystem::path(folder_->filePath(copy.file_inp.c_str()).toStdString()), copy,
        messages_);
    // write_komavil_file_at reports its own failure and marks it in copy.exit_code.
    if (copy.exit_code != 0)
        return;

    // Captured at launch so that use_group can refuse once the form names other data.
    analysed_ = data_source();
    pending_.clear();
    errors_.clear();
    cancelled_ = false;
    process_.setProgram(program);
    process_.setArguments({QStringLiteral("--symmetry"), QString::fromLatin1(check_code)});
    process_.setWorkingDirectory(folder_->path());
    process_.start();
    if (!process_.waitForStarted()) {
        messages_.error_message(("The reduction program " + program +
                                 " could not be started: " + process_.errorString())
                                    .toStdString());
        return;
    }
    // Because of setpgid in the child, the pid is also the process group's id.
    group_ = process_.processId();
    progress_->setRange(0, 0);
    progress_->setValue(0);
    progress_->setLabelText(QStringLiteral("Checking the symmetry of the job ..."));
    progress_->show();
}

void SymmetryCheck::read_output() {
    // pending_ carries an incomplete last line over to the next read.
    pending_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
    // Matches one to three digits and a percent sign at the end of a line. For example, "merging
    // 42 %" sets 42, while "250%" matches but is rejected by the check against 100.
    static const QRegularExpression percent(QStringLiteral("(\\d{1,3})\\s*%\\s*$"));
    qsizetype end;
    while ((end = pending_.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = pending_.left(end);
        pending_.remove(0, end + 1);
        const QRegularExpressionMatch m = percent.match(line);
        if (m.hasMatch() && m.captured(1).toInt() <= 100) {
            // Leaving the range 0..0 ends the busy indicator.
            progress_->setRange(0, 100);
            progress_->setValue(m.captured(1).toInt());
        }
    }
}

void SymmetryCheck::signal_group(int signal) {
    // The program leads its own process group, so this reaches what it started as well.
    if (group_ > 0)
        ::kill(-static_cast<pid_t>(group_), signal);
}

void SymmetryCheck::cancel() {
    // A second cancel must not restart the SIGKILL timer.
    if (!running() || cancelled_)
        return;
    cancelled_ = true;
    progress_->setLabelText(QStringLiteral("Stopping the symmetry check ..."));
    signal_group(SIGTERM);
    kill_timer_.start(kill_delay_ms);
}

void SymmetryCheck::on_finished(int exit_code, QProcess::ExitStatus status) {
    kill_timer_.stop();
    errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
    progress_->hide();
    if (cancelled_) {
        // Children the program started may outlive it, so the whole group is killed once the
        // cancelled run ends.
        signal_group(SIGKILL);
        emit finished();
        return;
    }
    if (status != QProcess::NormalExit || exit_code != 0) {
        // komavil's own words, without its name before each line.
        QStringList why;
        // For example, "komavil: no reflections" becomes "no reflections"; blank lines are
        // dropped.
        for (QString line : errors_.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("komavil: ")))
                line.remove(0, 9);
            if (!line.trimmed().isEmpty())
                why << line.trimmed();
        }
        // This message is used when the program wrote nothing to standard error.
        if (why.isEmpty())
            why << (status == QProcess::NormalExit
                        ? QStringLiteral("komavil ended with exit status %1.").arg(exit_code)
                        : QStringLiteral("komavil ended abnormally."));
        messages_.error_message(
            ("The symmetry check failed: " + why.join(QLatin1Char('\n'))).toStdString());
        emit finished();
        return;
    }
    QFile file(folder_->filePath(QString::fromLatin1(check_code) + QStringLiteral(".sym.json")));
    QJsonParseError error{};
    QJsonDocument doc;
    if (file.open(QIODevice::ReadOnly))
        doc = QJsonDocument::fromJson(file.readAll(), &error);
    // A missing file, a file that cannot be read and invalid JSON all leave doc empty, so one
    // message covers all three.
    if (!doc.isObject()) {
        messages_.error_message("The symmetry check wrote no readable result.");
        emit finished();
        return;
    }
    // The window is made once and then reused; if the main window has destroyed it, the QPointer
    // is null again and a new one is made.
    if (!result_) {
        result_ = new SymmetryWindow(main_window_);
        connect(result_, &SymmetryWindow::use_requested, this, &SymmetryCheck::use_group);
    }
    result_->show_result(doc.object());
    result_->show();
    result_->raise();
    result_->activateWindow();
    emit finished();
}

QStringList SymmetryCheck::data_source() const {
    // The transformation is simplified, so differences in spacing alone do not count as another
    // data source.
    return {QDir::currentPath(), QString::fromStdString(form_.get_string(ID_RefFile)).trimmed(),
            QString::number(form_.get_menu(ID_HKLFormat)),
            QString::fromStdString(form_.get_string(ID_TRANSF)).simplified()};
}

void SymmetryCheck::use_group(int row) {
    if (!result_)
        return;
    if (data_source() != analysed_) {
        messages_.info_message("The form names other reflections than those checked (another "
                               "file, layout, transformation or job): choose Check Symmetry "
                               "again before using a space group.");
        return;
    }
    const SymmetryWindow::Candidate c = result_->candidate(row);
    // candidate returns an empty name for a row out of range, or for a reindexed group that has no
    // six-figure cell.
    if (c.name.isEmpty())
        return;
    if (!c.reindexed) {
        form_.put_string(ID_Space, c.name.toStdString());
        emit form_edited();
        return;
    }
    // The group lies in other axes: the cell, the index transformation and the group change
    // together, or the job would merge under a group its indices do not follow.
    Mat3 m{};
    // m = reindex × transf_, one matrix taking the file's indices straight into the new axes. For
    // example, with transf_ the identity, m is just the reindexing matrix.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += static_cast<float>(c.reindex[i][k]) * transf_[k][j];
    QStringList cell, matrix;
    for (int i = 0; i < 6; ++i)
        cell << number_text(c.cell[i], 4);
    for (const auto& r : m)
        for (float x : r)
            matrix << number_text(x, 4);
    form_.put_string(ID_CELL, cell.join(QLatin1Char(' ')).toStdString());
    form_.put_string(ID_TRANSF, matrix.join(QLatin1Char(' ')).toStdString());
    form_.put_string(ID_Space, c.name.toStdString());
    // The figures shown were found in the old axes; another Use would reindex twice.
    result_->setting_changed();
    emit form_edited();
    messages_.info_message(("The space group " + c.name + " needs other axes: the cell is now " +
                            cell.join(QLatin1Char(' ')) + " and the transformation matrix " +
                            matrix.join(QLatin1Char(' ')) +
                            ", set together with the group so that the job runs in that setting.")
                               .toStdString());
}

} // namespace komavil
