/*
 * Prepares a run from the command line. The host's directory separator goes into the job
 * parameters, the first positional argument is split into directory, file name and job code, and
 * the job's directory becomes current. main_window then sizes the main window to the primary
 * screen and fills the status bar. line_arguments splits on the var_sep that load_settings sets;
 * while that is still empty, '/' is used.
 */
#include "shell/startup.h"

#include "jobfile/komavil_file.h"
#include "shell/main_window.h"
#include "support/text.h"

#include <QDate>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace komavil {

namespace {
char separator_of(std::string_view var_sep) {
    return var_sep.empty() ? '/' : var_sep.front();
}
} // namespace

JobPath split_job_path(std::string_view path, std::string_view var_sep) {
    JobPath job;
    // Splits at the last separator, keeping it on the directory: "/data/abc.ins" gives dir
    // "/data/" and file "abc.ins". A path with none is all file name, with an empty dir.
    const auto npos = path.rfind(separator_of(var_sep));
    if (npos == std::string_view::npos) {
        job.file = path;
    } else {
        job.dir = path.substr(0, npos + 1);
        job.file = path.substr(npos + 1);
    }
    job.code = job_code_of(job.file);
    return job;
}

std::string with_final_separator(std::string_view dir, std::string_view var_sep) {
    std::string result(dir);
    // An empty dir becomes the separator alone.
    if (result.empty() || result.back() != separator_of(var_sep))
        result += separator_of(var_sep);
    return result;
}

void load_settings(JobParams& p) {
    p.var_sep = QString(QDir::separator()).toStdString();
}

void line_arguments(JobParams& p, const QStringList& arguments) {
    p.Codefile = "";
    p.file_inp = "";
    p.working_dir = "";
    p.actual_dir = QDir::toNativeSeparators(QDir::currentPath()).toStdString();
    if (!arguments.isEmpty()) {
        const JobPath job = split_job_path(arguments.constFirst().toStdString(), p.var_sep);
        p.working_dir = ltrim(job.dir);
        p.file_inp = job.file;
        p.Codefile = job.code;
    }

    // A directory taken from the argument already ends with the separator split_job_path left on
    // it. Otherwise the current directory gets one appended.
    if (!p.working_dir.empty())
        QDir::setCurrent(QString::fromStdString(p.working_dir.str())); // failure goes unreported
    else
        p.working_dir = with_final_separator(p.actual_dir, p.var_sep);
}

void main_window(const JobParams& p, MainWindow& window) {
    window.move(15, 15);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Example: an available height of 1000 gives 800 by default. A whole form needing 950
        // raises this to min(950, 1000 - 15 - 40) = 945, but never lowers it below 800.
        int height = area.height() * 8 / 10;
        // Taller where the screen has room for the whole form, so that it needs no scrolling;
        // the window's frame and the gap at the top are left free.
        const int whole = window.sizeHint().height() - window.centralWidget()->sizeHint().height() +
                          window.form_widget()->sizeHint().height();
        const int frame_allowance = 40;
        height = std::max(height, std::min(whole, area.height() - 15 - frame_allowance));
        window.resize(area.width() * 8 / 10, height);
    }
    window.status_bar_out(1, "Work Directory:");
    window.status_bar_out(2, p.working_dir.str());
    window.status_bar_out(3, "Code File:");
    window.status_bar_out(4, p.Codefile.str());
    window.status_bar_out(5, "Date:");
    window.status_bar_out(
        6, QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")).toStdString());
}

} // namespace komavil
