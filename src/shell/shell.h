// The application: the job parameters, the main window and the job form, the event
// dispatcher (main_procedure) and the menu commands (evento_menu).
#pragma once

#include "job/form_procedures.h"
#include "job/job_form.h"
#include "shell/file_dialogs.h"
#include "shell/main_window.h"
#include "shell/recent_jobs.h"
#include "shell/refinement_dialog.h"
#include "shell/summary/run_summary_window.h"
#include "shell/symmetry/symmetry_check.h"
#include "shell/unsaved_guard.h"
#include "shell/viewer/shell_services.h"

#include <QEventLoop>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace komavil {

// What the shell reaches outside the process through; tests pass doubles.
struct ShellParts {
    Messages& messages;
    FileDialogs& dialogs;
    ShellServices& services;
    std::function<void()> show_about; // the modal About box
    // "Save changes to the job?"; when empty, unsaved edits are dropped without a question.
    std::function<SaveChanges()> ask_save_changes = {};
    // Whether Save and Run may replace the file at this path, which the job was not read from
    // or saved to; when empty, such a file is never replaced.
    std::function<bool(const std::string& path)> confirm_replace = {};
    // Where the recent jobs are kept between sessions; without one they are not kept.
    QSettings* settings = nullptr;
    // The reduction program's path for Check Symmetry, empty when not found; when empty
    // itself, looked for as Run does.
    std::function<QString()> locate_reduction_program = {};
    // Run > Export for Refinement...: the formula and Z, starting from what was given last;
    // nothing when cancelled. When empty, the command runs with what was given last.
    std::function<std::optional<RefinementInput>(const RefinementInput&)> ask_refinement_input = {};
};

class Shell : public QObject {
    Q_OBJECT
public:
    Shell(JobParams& p, MainWindow& window, ShellParts parts);

    JobParams& params() { return p_; }
    JobForm& form() { return form_; }
    MainWindow& window() { return window_; }
    // The Run Summary window, once a run or View > Run Summary has asked for it; else null.
    RunSummaryWindow* summary_window() const { return summary_.get(); }
    FormContext& form_context() { return context_; }

    // --- Event loop (dispatcher.cpp) ---
    // The start sequence before the first message: menu states, the command-line job, the
    // form, and then the main window is shown. False when the command-line job could not be
    // read: the run is over and the window stays hidden.
    bool start();
    // Handles messages until the run ends (a close request, or a menu command that left
    // exit_code at -1).
    void run();
    // start(), then run() when the start succeeded.
    void main_procedure();
    // Hands one message to its handler, as the loop does.
    void dispatch(int evento, const Mensaje& mensaje);
    bool ended() const { return ended_; }

    // --- Menu commands (menu_commands.cpp) ---
    // Carries out the command mensaje.VALUE1.
    void evento_menu();
    void command_new();
    void command_open();
    // True when the job file was written.
    bool command_save();
    void command_print();
    void command_exit();
    // The reduction program's `options` come before the job code.
    void command_run(const std::vector<std::string>& options = {});
    void command_export_for_refinement();
    // Save, then Run, without the dialog when the job has a file: nothing runs unless the
    // job file was written.
    void command_save_and_run();
    // Opens the recent job `index` (0: the newest) as Open does.
    void command_open_recent(int index);
    void command_view(int id);
    // View > Run Summary: the summary of the job's last run, or why there is none.
    void command_view_summary();
    void command_about();
    // Run > Check Symmetry...: the analysis of the job as the form holds it, in the background.
    void command_check_symmetry();
    SymmetryCheck& symmetry_check() { return symmetry_; }
    // A close request of the main window.
    void close_request();

    // --- Unsaved edits (unsaved_guard.cpp) ---
    // True when the form may be dropped: it holds no edits since it was last filled or saved,
    // or the user answered Discard, or Save and the job file was written.
    bool may_discard_changes();
    // The form as it is now counts as filled or saved.
    void mark_form_clean();
    // Whether the form differs from the job as last filled or saved, compared as Save would
    // write it (a value that fails its check counts as changed).
    bool form_changed();

private:
    void connect_messages();
    void on_focus_changed(QWidget* old, QWidget* now);
    void field_changed(int left, int entered);
    void edited();
    void end_run();
    void set_save_print_run(bool enabled);
    // Takes a job file path that was read or written apart into working_dir, file_inp and
    // Codefile, shows them and makes its directory current.
    void adopt_job_path(const std::string& path);
    // The name of the job's result files, as the reduction program chooses it.
    std::string output_name() const;
    // Reads the job file at `path` into the job and the form as Open does; false when it could
    // not be read (reported, the job on show kept).
    bool open_job(const std::string& path);
    // Asks for a file name with Save's dialog and writes the job there; false when cancelled or
    // not written.
    bool save_with_dialog();
    // Writes the harvested job to `path` under the code its name gives and makes it the job's
    // file; false when it could not be written (reported, nothing moved).
    bool write_job(const std::string& path);
    // The job was read from or written to `path`: it becomes the job's file and the newest
    // recent job.
    void job_file_is(const std::string& path);
    // Shows the summary of the job's last run in the Run Summary window, made on first use;
    // false, after saying why, when there is none to show.
    bool show_run_summary();
    // The viewer window while one is open; else null.
    QWidget* open_listing_window() const;
    // Places the open listing and the Run Summary side by side where the screen allows and
    // raises the summary above it, once the listing is on the screen (looked for `tries`
    // more times).
    void arrange_listing_and_summary(int tries);
    // An open Run Summary turns to the job now in the form, or says that it has none.
    void summary_follows_the_job();
    // The summary's Listing button: the open listing comes forward, or the run's listing opens.
    void bring_listing_forward();
    // The whole path of the NAME.cif that a run of the job writes.
    QString run_summary_file() const;

    JobParams& p_;
    MainWindow& window_;
    ShellParts parts_;
    JobForm form_;
    StringErrorState string_errors_;
    FormContext context_;
    QEventLoop loop_;
    bool handling_ = false;
    bool ended_ = false;
    QString clean_form_;
    std::optional<std::string> clean_job_text_;
    // What Save would write from the form as it is; nothing when a check fails.
    std::optional<std::string> form_job_text();
    RecentJobs recent_;
    QString job_file_; // absolute path of the file the job was last read from or written to
    RunOutcome last_run_ = RunOutcome::no_listing; // how the last Run went
    // Owned here rather than by the main window: a window-modal listing blocks the main
    // window's own windows, and the summary is to be read beside the listing.
    std::unique_ptr<RunSummaryWindow> summary_;
    SymmetryCheck symmetry_;
};

} // namespace komavil
