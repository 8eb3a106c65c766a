// A main window with its shell, the job form and recording doubles for everything that would
// wait for a person: message boxes, file dialogs, the About box and the desktop services.
#pragma once

#include "../recording_messages.h"
#include "job/data_param.h"
#include "job/identifiers.h"
#include "shell/main_window.h"
#include "shell/shell.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace komavil::testing {

// Every test leaves the current directory where it found it.
struct KeepDirectory {
    QString dir = QDir::currentPath();
    ~KeepDirectory() { QDir::setCurrent(dir); }
};

// Answers each file dialog with the next scripted answer (nothing = cancelled).
struct ScriptedDialogs : FileDialogs {
    std::deque<std::optional<std::string>> answers;
    std::vector<FileSelection> asked;
    std::optional<std::string> select_file(const FileSelection& s) override {
        asked.push_back(s);
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

struct RecordingServices : ShellServices {
    std::vector<std::string> calls;
    RunOutcome outcome = RunOutcome::succeeded;
    std::string why; // what a failed run said
    // Called as the run ends, to leave its result files behind.
    std::function<void()> writes = {};
    // Called as a file is shown, while the viewer would be open.
    std::function<void(const std::string&)> viewing = {};
    void view_file_with_editor(const std::string& f) override {
        calls.push_back("view " + f);
        if (viewing)
            viewing(f);
    }
    RunReport run_reduction(const std::string& code,
                            const std::vector<std::string>& options) override {
        std::string call = "run";
        for (const std::string& o : options)
            call += ' ' + o;
        calls.push_back(call + ' ' + code);
        if (writes)
            writes();
        return {outcome, why};
    }
    void print_text_file(const std::string& f) override { calls.push_back("print " + f); }
    void show_manual() override { calls.push_back("manual"); }
};

struct App {
    // `settings`: where the recent jobs are kept; none by default.
    explicit App(QSettings* settings = nullptr) : settings_(settings) {}

    JobParams p;
    RecordingMessages messages;
    ScriptedDialogs dialogs;
    RecordingServices services;
    int abouts = 0;
    // The answer to "Save changes to the job?" and how often it was asked.
    SaveChanges save_changes = SaveChanges::discard;
    int save_questions = 0;
    // The answer to replacing a file that is not the job's, and the paths asked about.
    bool replace = false;
    std::vector<std::string> replace_asked;
    QSettings* settings_;
    // The reduction program Check Symmetry starts; empty: not found.
    QString komavil_program;
    // Export for Refinement: what the dialog was given, and its answer (none: cancelled).
    std::vector<RefinementInput> refinement_asked;
    std::optional<RefinementInput> refinement_answer;
    MainWindow window;
    Shell shell{p,
                window,
                {messages, dialogs, services, [this] { ++abouts; },
                 [this] {
                     ++save_questions;
                     return save_changes;
                 },
                 [this](const std::string& path) {
                     replace_asked.push_back(path);
                     return replace;
                 },
                 settings_, [this] { return komavil_program; },
                 [this](const RefinementInput& given) {
                     refinement_asked.push_back(given);
                     return refinement_answer;
                 }}};

    JobForm& form() { return shell.form(); }
    template <class W> W* control(int id) { return qobject_cast<W*>(form().control(id)); }

    // Runs the start sequence, which shows the window, and makes the window active.
    bool start() {
        if (!shell.start())
            return false;
        QApplication::setActiveWindow(&window);
        (void)QTest::qWaitForWindowActive(&window);
        return true;
    }
    void menu(int id) {
        Mensaje m;
        m.VALUE1 = id;
        shell.dispatch(MenuSelect, m);
    }
    bool enabled(int id) { return window.action(id)->isEnabled(); }
    // Save, Print and Run as "SPR" letters, "-" for a disabled one.
    std::string menu_states() {
        std::string s;
        s += enabled(ID_F_Save) ? 'S' : '-';
        s += enabled(ID_F_Print) ? 'P' : '-';
        s += enabled(ID_Run) ? 'R' : '-';
        return s;
    }
};

} // namespace komavil::testing
