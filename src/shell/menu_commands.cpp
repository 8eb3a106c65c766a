#include "job/identifiers.h"
#include "jobfile/komavil_file.h"
#include "reduction/writers/result_files.h"
#include "shell/shell.h"
#include "shell/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <string>

namespace komavil {

namespace {

const char* const job_filter = "KomaVil Input Files (*.kvl)";

// The dialogs leave the chosen file's directory current; the commands then use bare names.
void change_to_directory_of(const std::string& path) {
    QDir::setCurrent(QFileInfo(QString::fromStdString(path)).absolutePath());
}

} // namespace

void Shell::evento_menu() {
    switch (p_.mensaje.VALUE1) {
    case ID_F_New:
        command_new();
        break;
    case ID_F_Open:
        command_open();
        break;
    case ID_F_Save:
        command_save();
        break;
    case ID_F_Print:
        command_print();
        break;
    case ID_F_Exit:
        command_exit();
        break;
    case ID_Run:
        command_run();
        break;
    case ID_F_SaveRun:
        command_save_and_run();
        break;
    case ID_H_About:
        command_about();
        break;
    case ID_H_Manual:
        parts_.services.show_manual();
        break;
    case ID_view_out:
    case ID_view_kvl:
    case ID_view_rej:
    case ID_view_int:
        command_view(p_.mensaje.VALUE1);
        break;
    case ID_view_summary:
        command_view_summary();
        break;
    case ID_R_Symmetry:
        command_check_symmetry();
        break;
    case ID_R_Export:
        command_export_for_refinement();
        break;
    default:
        if (p_.mensaje.VALUE1 >= ID_F_Recent && p_.mensaje.VALUE1 <= ID_F_Recent_last)
            command_open_recent(p_.mensaje.VALUE1 - ID_F_Recent);
        break;
    }
}

void Shell::adopt_job_path(const std::string& path) {
    const JobPath job = split_job_path(path, p_.var_sep);
    change_to_directory_of(path);
    if (!job.dir.empty()) {
        p_.working_dir = job.dir;
        window_.status_bar_out(2, p_.working_dir.str());
    }
    p_.file_inp = job.file;
    p_.Codefile = job.code;
    window_.status_bar_out(4, p_.Codefile.str());
}

std::string Shell::output_name() const {
    // The reduction program names its results after the job code when the job file gives no
    // output name.
    return p_.file_out.empty() ? p_.Codefile.str() : p_.file_out.str();
}

void Shell::command_new() {
    if (!may_discard_changes())
        return;
    init_variables(p_);
    // A new job has no file yet: Save and Run asks for one.
    job_file_.clear();
    set_save_print_run(false);
    write_dialog_info(context_);
    mark_form_clean();
    // Nor a folder or a code: the status bar must not name the last job's as if they were
    // this one's. The form starts again at its top.
    window_.status_bar_out(2, "");
    window_.status_bar_out(4, "");
    if (auto* scroll = qobject_cast<QScrollArea*>(window_.centralWidget())) {
        scroll->verticalScrollBar()->setValue(0);
        scroll->horizontalScrollBar()->setValue(0);
    }
    summary_follows_the_job();
}

void Shell::command_open() {
    if (!may_discard_changes())
        return;
    FileSelection selection;
    selection.mode = FileSelection::Mode::Open;
    selection.title = "Open KomaVil Files";
    selection.filter = job_filter;
    selection.default_suffix = "kvl";
    selection.directory = recent_.last_folder().toStdString();
    const auto chosen = parts_.dialogs.select_file(selection);
    // A cancelled Open changes nothing: resetting first would silently drop the shown job's
    // output name and the values no field shows (EPSIL) from the next Save.
    if (!chosen)
        return;
    open_job(*chosen);
}

void Shell::command_open_recent(int index) {
    if (index < 0 || index >= recent_.paths().size())
        return;
    const QString path = recent_.paths().at(index);
    // Checked before the question: a job that is gone replaces nothing on show.
    if (!QFileInfo(path).isFile()) {
        recent_.remove(path);
        window_.set_recent_jobs(recent_.paths());
        parts_.messages.info_message("The job file " +
                                     QDir::toNativeSeparators(path).toStdString() +
                                     " does not exist any more: it is removed from the Recent "
                                     "Jobs.");
        return;
    }
    if (!may_discard_changes())
        return;
    open_job(QDir::toNativeSeparators(path).toStdString());
}

bool Shell::open_job(const std::string& path) {
    // The job is read into a record of its own and taken only once the whole file has been
    // read: a file that fails half-way must not leave its first lines mixed into the job
    // on show, nor move the directory, the status bar or the names away from it.
    JobParams read = p_;
    init_variables(read);
    const JobPath job = split_job_path(path, p_.var_sep);
    read.file_inp = job.file;
    read.Codefile = job.code;
    read.exit_code = 0;
    read_komavil_file_at(std::filesystem::path(path), read, parts_.messages);
    if (read.exit_code != 0) {
        // The reader has said what went wrong; the user goes on with the form as it was.
        set_save_print_run(false);
        return false;
    }
    p_ = std::move(read);
    adopt_job_path(path);
    write_dialog_info(context_);
    set_save_print_run(true);
    mark_form_clean();
    job_file_is(path);
    summary_follows_the_job();
    return true;
}

bool Shell::command_save() {
    read_dialog_info(context_);
    if (p_.exit_code != 0)
        return false;
    return save_with_dialog();
}

bool Shell::save_with_dialog() {
    FileSelection selection;
    selection.mode = FileSelection::Mode::Save;
    selection.title = "Save KomaVil Files";
    selection.filter = job_filter;
    selection.name = p_.Codefile.empty() ? p_.file_inp.str() : p_.Codefile.str() + ".kvl";
    selection.default_suffix = "kvl";
    const auto chosen = parts_.dialogs.select_file(selection);
    if (!chosen)
        return false;
    return write_job(*chosen);
}

bool Shell::write_job(const std::string& path) {
    // The file is written under the chosen name and code (OUTFIL) first; the names, the
    // directory and the status bar follow only once it is written, so that a refused save
    // leaves Run, Print and View on the job as it was.
    JobParams saved = p_;
    const JobPath job = split_job_path(path, p_.var_sep);
    saved.file_inp = job.file;
    saved.Codefile = job.code;
    saved.exit_code = 0;
    // A reflection file named relative to the job's folder is named relative to the new one,
    // or the saved job would point at a file that is not there.
    const QDir old_folder = QDir::current();
    const QDir new_folder = QFileInfo(QString::fromStdString(path)).absoluteDir();
    const QString data = QString::fromStdString(p_.file_dat.str());
    bool data_moved = false;
    if (!data.isEmpty() && QDir::isRelativePath(data) &&
        old_folder.absolutePath() != new_folder.absolutePath()) {
        const QString whole = QDir::cleanPath(old_folder.absoluteFilePath(data));
        QString renamed = new_folder.relativeFilePath(whole);
        saved.file_dat = renamed.toStdString();
        data_moved = renamed != data;
    }
    write_komavil_file_at(std::filesystem::path(path), saved, parts_.messages);
    if (saved.exit_code != 0) {
        // The writer has said what went wrong and left any old file as it was; the user is
        // back at the form with the job intact rather than the program ending.
        return false;
    }
    adopt_job_path(path);
    context_.hidden_domains = {};
    if (data_moved) {
        p_.file_dat = saved.file_dat;
        form_.put_string(ID_RefFile, p_.file_dat.str());
        window_.statusBar()->showMessage(
            QStringLiteral("The reflection file is now named from the job's new folder: %1")
                .arg(QString::fromStdString(p_.file_dat.str())),
            15000);
    }
    // The saved job names its results after its code: a run of it writes those.
    p_.file_out = p_.Codefile.str();
    mark_form_clean();
    job_file_is(path);
    return true;
}

void Shell::job_file_is(const std::string& path) {
    job_file_ = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    recent_.add(job_file_);
    window_.set_recent_jobs(recent_.paths());
}

void Shell::command_save_and_run() {
    read_dialog_info(context_);
    if (p_.exit_code != 0)
        return;
    // The job goes back into the file it was last opened from or saved to: the code field
    // proposes a name for a new file, it does not move the job to another. A job without a
    // file is named as Save names it.
    const bool written = job_file_.isEmpty()
                             ? save_with_dialog()
                             : write_job(QDir::toNativeSeparators(job_file_).toStdString());
    if (!written)
        return;
    // Run starts the reduction program with the code alone: a file named otherwise (a.b.kvl
    // has the code a) would not be the job that runs.
    const std::string expected = p_.Codefile.str() + ".kvl";
    if (p_.file_inp.str() != expected) {
        parts_.messages.info_message("The job was saved as " + p_.file_inp.str() +
                                     ", but the reduction program reads " + expected +
                                     ": it was not run.");
        return;
    }
    command_run();
}

void Shell::command_print() {
    if (!p_.file_inp.empty())
        parts_.services.print_text_file(p_.file_inp.str());
}

void Shell::command_exit() {
    if (!may_discard_changes())
        return;
    p_.exit_code = -1;
}

void Shell::command_export_for_refinement() {
    if (p_.Codefile.empty()) {
        parts_.messages.info_message("The input file passed to Komavil program was empty!");
        return;
    }
    const QString job =
        job_file_.isEmpty()
            ? QFileInfo(QString::fromStdString(p_.Codefile.str() + ".kvl")).absoluteFilePath()
            : job_file_;
    RefinementInput input = remembered_refinement_input(parts_.settings, job);
    if (parts_.ask_refinement_input) {
        const std::optional<RefinementInput> answer = parts_.ask_refinement_input(input);
        if (!answer)
            return;
        input = *answer;
    }
    if (const std::string problem = refinement_input_problem(input); !problem.empty()) {
        parts_.messages.error_message(problem);
        return;
    }
    remember_refinement_input(parts_.settings, job, input);
    command_run(refinement_options(input));
    const std::string pair = output_name() + "-shelx.ins";
    if (last_run_ != RunOutcome::succeeded)
        return;
    window_.statusBar()->showMessage(
        QFileInfo::exists(QString::fromStdString(pair))
            ? QStringLiteral("For refinement: %1 and %2, in %3.")
                  .arg(QString::fromStdString(pair),
                       QString::fromStdString(output_name() + "-shelx.hkl"), QDir::currentPath())
            : QStringLiteral("No SHELX files were written for this job: the listing %1 says why.")
                  .arg(QString::fromStdString(output_name() + ".out")),
        30000);
}

void Shell::command_run(const std::vector<std::string>& options) {
    last_run_ = RunOutcome::no_listing;
    if (p_.Codefile.empty()) {
        parts_.messages.info_message("The input file passed to Komavil program was empty!");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const RunReport report = parts_.services.run_reduction(p_.Codefile.str(), options);
    last_run_ = report.outcome;
    QApplication::restoreOverrideCursor();
    // A run killed while it put its files in place left them half renamed: finished now, so
    // that what is shown is one run's whole set.
    reduction::finish_interrupted_results(output_name());
    if (report.outcome == RunOutcome::no_listing)
        return;
    if (report.outcome == RunOutcome::stopped) {
        // komavil removed what it had begun: the files on disk are those of the run before.
        window_.statusBar()->showMessage(
            QStringLiteral("The run of %1 was stopped; the results on disk are the earlier run's.")
                .arg(QString::fromStdString(p_.Codefile.str() + ".kvl")),
            15000);
        return;
    }
    const std::string listing = output_name() + ".out";
    const QString cif = run_summary_file();
    const bool summary = report.outcome == RunOutcome::succeeded && QFileInfo::exists(cif);
    if (summary) {
        // Shown first, so that it is there beside the listing while the listing is read. A
        // reduction program that writes no NAME.cif (an older one) is no reason for a message.
        if (show_run_summary())
            summary_->place_beside(&window_);
    } else if (summary_) {
        // An earlier run's figures, this job's or another's, must not pass for this run's.
        summary_->show_none(
            QStringLiteral("There is no run summary for %1: %2")
                .arg(QString::fromStdString(p_.Codefile.str() + ".kvl"),
                     report.outcome == RunOutcome::failed
                         ? QStringLiteral("its last run failed.")
                         : QStringLiteral("its run wrote no %1.").arg(QFileInfo(cif).fileName())));
    }
    if (summary && summary_ && summary_->isVisible()) {
        // The listing opens over everything; the figures are what the user looks at first, so
        // once it is there the summary comes back above it, the two side by side where the
        // screen has room.
        QTimer::singleShot(0, summary_.get(), [this] { arrange_listing_and_summary(40); });
    }
    if (report.outcome == RunOutcome::failed) {
        const QFileInfo out(QString::fromStdString(listing));
        const bool has_listing = out.isFile() && out.size() > 0;
        std::string message = "The run of " + p_.Codefile.str() + ".kvl failed";
        message += report.why.empty() ? std::string(".") : ": " + report.why;
        message += has_listing ? "\nThe listing " + listing + " tells more."
                               : "\nIt left no listing " + listing + ".";
        parts_.messages.error_message(message);
        if (has_listing)
            parts_.services.view_file_with_editor(listing);
        return;
    }
    parts_.services.view_file_with_editor(listing);
}

QString Shell::run_summary_file() const {
    // A whole path: the window outlives the current directory, which the next job may move.
    return QDir::current().absoluteFilePath(QString::fromStdString(output_name() + ".cif"));
}

bool Shell::show_run_summary() {
    if (!summary_) {
        summary_ = std::make_unique<RunSummaryWindow>(parts_.messages, parts_.dialogs);
        // Without a parent it would not take the program's icon from the main window.
        summary_->setWindowIcon(window_.windowIcon());
        connect(summary_.get(), &RunSummaryWindow::listing_requested, this,
                &Shell::bring_listing_forward);
    }
    const QString job_file =
        QDir::current().absoluteFilePath(QString::fromStdString(p_.Codefile.str() + ".kvl"));
    return summary_->show_for(run_summary_file(), job_file);
}

QWidget* Shell::open_listing_window() const {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("komavil::TextViewer"))
            return w;
    return nullptr;
}

void Shell::arrange_listing_and_summary(int tries) {
    if (!summary_ || !summary_->isVisible())
        return;
    QWidget* listing = open_listing_window();
    // The window manager stacks a window as it maps it: wait for the listing to be on the
    // screen, or the summary would be raised beneath it.
    if (listing && (!listing->windowHandle() || !listing->windowHandle()->isExposed()) &&
        tries > 0) {
        QTimer::singleShot(50, summary_.get(),
                           [this, tries] { arrange_listing_and_summary(tries - 1); });
        return;
    }
    if (listing) {
        const QRect room = listing->screen()->availableGeometry();
        // Side by side when both keep a useful width: the listing its 80 columns, the summary
        // its plots.
        const int listing_width = std::min(listing->frameGeometry().width(), 760);
        const int summary_width = room.width() - listing_width;
        if (summary_width >= 600) {
            const QRect frame = listing->frameGeometry();
            const QRect inner = listing->geometry();
            const QMargins border(inner.left() - frame.left(), inner.top() - frame.top(),
                                  frame.right() - inner.right(), frame.bottom() - inner.bottom());
            listing->setGeometry(room.left() + border.left(), room.top() + border.top(),
                                 listing_width - border.left() - border.right(),
                                 room.height() - border.top() - border.bottom());
            const QRect summary_frame = summary_->frameGeometry();
            const QRect summary_inner = summary_->geometry();
            const int extra_w = summary_frame.width() - summary_inner.width();
            const int extra_h = summary_frame.height() - summary_inner.height();
            summary_->setGeometry(room.left() + listing_width +
                                      (summary_inner.left() - summary_frame.left()),
                                  room.top() + (summary_inner.top() - summary_frame.top()),
                                  summary_width - extra_w, room.height() - extra_h);
        }
    }
    summary_->raise();
    summary_->activateWindow();
}

void Shell::bring_listing_forward() {
    if (QWidget* listing = open_listing_window()) {
        listing->raise();
        listing->activateWindow();
        return;
    }
    if (!summary_ || summary_->listing_file().isEmpty() || handling_ || ended_)
        return;
    handling_ = true;
    parts_.services.view_file_with_editor(
        QDir::toNativeSeparators(summary_->listing_file()).toStdString());
    handling_ = false;
}

void Shell::summary_follows_the_job() {
    // An open summary shows the job in the form, or says it has none: never another job's.
    if (!summary_ || !summary_->isVisible())
        return;
    const QString cif = run_summary_file();
    const QFileInfo run(cif);
    const QFileInfo job(
        QDir::current().absoluteFilePath(QString::fromStdString(p_.Codefile.str() + ".kvl")));
    if (!p_.Codefile.empty() && run.isFile() &&
        !(job.isFile() && run.lastModified() < job.lastModified())) {
        show_run_summary();
        return;
    }
    summary_->show_none(
        p_.Codefile.empty()
            ? QStringLiteral("There is no run summary for a new job.")
            : QStringLiteral("There is no run summary for %1: it has not been run since it "
                             "last changed.")
                  .arg(QString::fromStdString(p_.Codefile.str() + ".kvl")));
}

void Shell::command_view_summary() {
    show_run_summary();
}

void Shell::command_view(int id) {
    reduction::finish_interrupted_results(output_name()); // as after a run
    switch (id) {
    case ID_view_out:
        parts_.services.view_file_with_editor(output_name() + ".out");
        break;
    case ID_view_kvl:
        parts_.services.view_file_with_editor(p_.Codefile.str() + ".kvl");
        break;
    case ID_view_rej: {
        const std::string rejected = output_name() + ".rej";
        // An empty list is news in itself, not a blank editor to puzzle over.
        const QFileInfo file(QString::fromStdString(rejected));
        if (file.isFile() && file.size() == 0) {
            parts_.messages.info_message("No reflection was rejected: " + rejected + " is empty.");
            break;
        }
        parts_.services.view_file_with_editor(rejected);
        break;
    }
    case ID_view_int:
        parts_.services.view_file_with_editor(output_name() + ".int");
        break;
    default:
        break;
    }
}

void Shell::command_check_symmetry() {
    symmetry_.start(p_, parts_.dialogs);
}

void Shell::command_about() {
    if (parts_.show_about)
        parts_.show_about();
}

} // namespace komavil
