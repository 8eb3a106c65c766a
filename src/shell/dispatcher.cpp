#include "job/identifiers.h"
#include "jobfile/komavil_file.h"
#include "shell/shell.h"
#include "shell/viewer/program_lookup.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace komavil {

Shell::Shell(JobParams& p, MainWindow& window, ShellParts parts)
    : p_(p), window_(window), parts_(std::move(parts)), form_(window.form_widget()),
      context_{p_, form_, window_, parts_.messages, parts_.dialogs, string_errors_},
      recent_(parts_.settings),
      symmetry_(
          &window, form_, parts_.messages,
          parts_.locate_reduction_program ? parts_.locate_reduction_program : [] {
              return find_program(QString::fromLatin1(reduction_program_name),
                                  QCoreApplication::applicationDirPath(),
                                  qEnvironmentVariable("PATH"));
          }) {
    window_.set_recent_jobs(recent_.paths());
    connect_messages();
}

void Shell::connect_messages() {
    connect(&window_, &MainWindow::command, this, [this](int id) {
        // A command works on the form as shown: a count or matrix still being typed counts.
        if (!handling_ && !ended_)
            form_.commit_pending_edits();
        Mensaje m;
        m.VALUE1 = id;
        dispatch(MenuSelect, m);
    });
    connect(&window_, &MainWindow::close_requested, this, [this] { dispatch(CloseRequest, {}); });

    if (auto* browse = qobject_cast<QPushButton*>(form_.control(ID_Browse))) {
        connect(browse, &QPushButton::clicked, this, [this] {
            Mensaje m;
            m.VALUE1 = ID_Browse;
            dispatch(PushButton, m);
        });
    }

    if (auto* check =
            window_.form_widget()->findChild<QPushButton*>(QStringLiteral("check_symmetry_button")))
        connect(check, &QPushButton::clicked, &window_,
                [this] { emit window_.command(ID_R_Symmetry); });
    connect(&symmetry_, &SymmetryCheck::form_edited, this, &Shell::edited);

    // A user's click on a box, a choice in a list, a new spin value or an edited grid cell is
    // a field change of that control alone.
    for (int id : {ID_Powder, ID_Friedel, ID_KDOM, ID_TWin}) {
        if (auto* box = qobject_cast<QAbstractButton*>(form_.control(id)))
            connect(box, &QAbstractButton::clicked, this, [this, id] { field_changed(id, id); });
    }
    for (int id : {ID_HKLFormat, ID_TWINtyp}) {
        if (auto* list = qobject_cast<QComboBox*>(form_.control(id)))
            connect(list, &QComboBox::activated, this, [this, id] { field_changed(id, id); });
    }
    if (auto* spin = qobject_cast<QSpinBox*>(form_.control(ID_TWINnmat))) {
        connect(spin, &QSpinBox::valueChanged, this,
                [this] { field_changed(ID_TWINnmat, ID_TWINnmat); });
    }
    if (auto* grid = qobject_cast<QTableWidget*>(form_.control(ID_TWINmat))) {
        connect(grid, &QTableWidget::cellChanged, this,
                [this] { field_changed(ID_TWINmat, ID_TWINmat); });
    }
    // Typing makes the job savable at once, before the field is left.
    for (QLineEdit* line : window_.form_widget()->findChildren<QLineEdit*>()) {
        if (form_.id_of(line) != 0 && !qobject_cast<QSpinBox*>(line->parentWidget()))
            connect(line, &QLineEdit::textEdited, this, [this] { edited(); });
    }

    connect(qApp, &QApplication::focusChanged, this, &Shell::on_focus_changed);
}

void Shell::on_focus_changed(QWidget* old, QWidget* now) {
    // Only a move inside the main window counts: the focus going to a message box, a file
    // dialog or another program is not the user leaving a field.
    if (!old || !now || now->window() != &window_ || old->window() != &window_)
        return;
    // Nor is opening a menu from the keyboard, which lends the focus to the menu bar: the Run
    // menu would grey Run on its way to it.
    if (qobject_cast<QMenuBar*>(now))
        return;
    const int left = form_.id_of(old);
    const int entered = form_.id_of(now);
    if (left != 0 && left != entered)
        field_changed(left, entered);
}

void Shell::field_changed(int left, int entered) {
    Mensaje m;
    m.VALUE1 = left;
    m.VALUE2 = entered;
    dispatch(FieldChanged, m);
}

void Shell::edited() {
    if (handling_ || ended_ || !form_changed())
        return;
    window_.menu_set_state(ID_F_Save, true);
    window_.menu_set_state(ID_Run, false);
}

void Shell::set_save_print_run(bool enabled) {
    window_.menu_set_state(ID_F_Save, enabled);
    window_.menu_set_state(ID_F_Print, enabled);
    window_.menu_set_state(ID_Run, enabled);
}

bool Shell::start() {
    ended_ = false;
    p_.exit_code = 0;
    set_save_print_run(false);
    if (!p_.file_inp.empty()) {
        read_komavil_file(p_, parts_.messages);
        if (p_.exit_code < 0) {
            ended_ = true;
            return false;
        }
        write_dialog_info(context_);
        set_save_print_run(true);
        job_file_is(p_.file_inp.str());
    }
    write_dialog_info(context_);
    mark_form_clean();
    // Shown only now: a job that cannot be read is reported without an empty form behind
    // the box, and a job that can is never seen half filled.
    window_.show();
    return true;
}

void Shell::run() {
    if (!ended_)
        loop_.exec();
}

void Shell::main_procedure() {
    if (start())
        run();
}

void Shell::end_run() {
    ended_ = true;
    loop_.exit(0);
}

void Shell::dispatch(int evento, const Mensaje& mensaje) {
    // One message at a time: what arrives while a handler waits on a dialog is dropped.
    if (handling_ || ended_)
        return;
    handling_ = true;
    p_.evento = evento;
    p_.mensaje = mensaje;
    switch (evento) {
    case MenuSelect:
        evento_menu();
        if (p_.exit_code == -1)
            end_run();
        else
            p_.exit_code = 0;
        break;
    case PushButton:
        evento_pushbutton(context_);
        break;
    case CloseRequest:
        close_request();
        break;
    case FieldChanged: {
        // Passing through a field is no edit: Save and Run keep their states unless the job
        // in the form differs from the one last filled or saved.
        const bool save = window_.action(ID_F_Save)->isEnabled();
        const bool run = window_.action(ID_Run)->isEnabled();
        evento_fieldchanged(context_);
        if (!form_changed()) {
            window_.menu_set_state(ID_F_Save, save);
            window_.menu_set_state(ID_Run, run);
        }
        break;
    }
    default:
        break;
    }
    handling_ = false;
}

void Shell::close_request() {
    if (may_discard_changes())
        end_run();
}

} // namespace komavil
