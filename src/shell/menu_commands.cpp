#include "job/identifiers.h"
#include "jobfile/komavil_file.h"
#include "shell/shell.h"
#include "support/text.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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
    default:
        break;
    }
}

void Shell::split_job_path(const std::string& path) {
    const char sep = p_.var_sep.empty() ? '/' : p_.var_sep.str()[0];
    const auto npos = path.rfind(sep);
    if (npos == std::string::npos)
        return;
    p_.working_dir = path.substr(0, npos + 1);
    window_.status_bar_out(2, p_.working_dir.str());
    p_.file_inp = path.substr(npos + 1);
    p_.Codefile = job_code_of(p_.file_inp);
    window_.status_bar_out(4, p_.Codefile.str());
}

void Shell::command_new() {
    if (!may_discard_changes())
        return;
    init_variables(p_);
    set_save_print_run(false);
    write_dialog_info(context_);
    mark_form_clean();
}

void Shell::command_open() {
    if (!may_discard_changes())
        return;
    FileSelection selection;
    selection.mode = FileSelection::Mode::Open;
    selection.title = "Open KomaVil Files";
    selection.filter = job_filter;
    selection.default_suffix = "kvl";
    const auto chosen = parts_.dialogs.select_file(selection);
    // A cancelled Open changes nothing: resetting first would silently drop the shown job's
    // output name and the values no field shows (EPSIL) from the next Save.
    if (!chosen)
        return;
    init_variables(p_);
    change_to_directory_of(*chosen);
    split_job_path(cut_chars(*chosen, 255));
    read_komavil_file(p_, parts_.messages);
    if (p_.exit_code == 0) {
        write_dialog_info(context_);
        set_save_print_run(true);
        mark_form_clean();
    } else {
        // The reader has said what went wrong; the user goes on with the form as it was.
        set_save_print_run(false);
        p_.exit_code = 0;
    }
}

bool Shell::command_save() {
    read_dialog_info(context_);
    if (p_.exit_code != 0)
        return false;
    if (!p_.Codefile.empty())
        p_.file_inp = p_.Codefile.str() + ".kvl";
    FileSelection selection;
    selection.mode = FileSelection::Mode::Save;
    selection.title = "Save KomaVil Files";
    selection.filter = job_filter;
    selection.name = p_.file_inp.str();
    selection.default_suffix = "kvl";
    const auto chosen = parts_.dialogs.select_file(selection);
    if (!chosen)
        return false;
    change_to_directory_of(*chosen);
    split_job_path(cut_chars(*chosen, 256));
    write_komavil_file(p_, parts_.messages);
    if (p_.exit_code != 0) {
        // The writer has said what went wrong and left any old file as it was; the user is
        // back at the form with the job intact rather than the program ending.
        p_.exit_code = 0;
        return false;
    }
    mark_form_clean();
    return true;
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

void Shell::command_run() {
    if (p_.Codefile.empty()) {
        parts_.messages.info_message("The input file passed to Komavil program was empty!");
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool has_listing = parts_.services.run_reduction(p_.Codefile.str());
    QApplication::restoreOverrideCursor();
    if (has_listing)
        parts_.services.view_file_with_editor(p_.file_out.str() + ".out");
}

void Shell::command_view(int id) {
    switch (id) {
    case ID_view_out:
        parts_.services.view_file_with_editor(p_.file_out.str() + ".out");
        break;
    case ID_view_kvl:
        parts_.services.view_file_with_editor(p_.Codefile.str() + ".kvl");
        break;
    case ID_view_rej:
        parts_.services.view_file_with_editor(p_.file_out.str() + ".rej");
        break;
    case ID_view_int:
        parts_.services.view_file_with_editor(p_.file_out.str() + ".int");
        break;
    default:
        break;
    }
}

void Shell::command_about() {
    if (parts_.show_about)
        parts_.show_about();
}

} // namespace komavil
