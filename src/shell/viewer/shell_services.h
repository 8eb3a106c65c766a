// What the main window's Run, View, Print and Manual commands need from the desktop. The
// commands call this interface; tests replace it with a recording double.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace komavil {

class Messages;

// How a run of the reduction program went, as far as its results are concerned.
enum class RunOutcome {
    no_listing, // it could not be started (already reported to the user)
    stopped,    // the user stopped it: the results on disk are the earlier run's
    failed,     // it ended with an error: its listing tells why
    succeeded,  // it ended with exit status 0: its results are this run's
};

// How a run went, and when it failed, why in the reduction program's own words.
struct RunReport {
    RunReport(RunOutcome o = RunOutcome::no_listing, std::string w = {})
        : outcome(o), why(std::move(w)) {}
    RunOutcome outcome;
    std::string why;
};

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Shows the text file `file` (relative to the current directory) in the viewer window and
    // returns once that window is closed; the main window takes no input meanwhile, other
    // windows of the program (the Run Summary) do. A missing
    // file is reported with info_message "The file NAME does not exist!", its whole path and
    // why on the next line, and nothing opens.
    virtual void view_file_with_editor(const std::string& file) = 0;

    // Starts the reduction program with the job code as its single argument (after `options`,
    // when there are any) in the current directory and returns when it has ended.
    virtual RunReport run_reduction(const std::string& code,
                                    const std::vector<std::string>& options = {}) = 0;

    // Prints the text file `file` (relative to the current directory) as stored.
    virtual void print_text_file(const std::string& file) = 0;

    // Opens the user manual.
    virtual void show_manual() = 0;
};

// The real services for the desktop, parented to the main window.
std::unique_ptr<ShellServices> make_desktop_services(QWidget* main_window, Messages& messages);

} // namespace komavil
