#include "shell/startup.h"

#include "jobfile/komavil_file.h"
#include "shell/main_window.h"
#include "support/text.h"

#include <QDate>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>

namespace komavil {

void load_settings(JobParams& p) {
    p.var_sep = QString(QDir::separator()).toStdString();
}

void line_arguments(JobParams& p, const QStringList& arguments) {
    p.Codefile = "";
    p.file_inp = "";
    p.working_dir = "";
    p.actual_dir = QDir::toNativeSeparators(QDir::currentPath()).toStdString();
    if (!arguments.isEmpty())
        p.file_inp = arguments.constFirst().toStdString();

    const std::string arg = p.file_inp.str();
    const char sep = p.var_sep.empty() ? '/' : p.var_sep.str()[0];
    if (const auto npos = arg.rfind(sep); npos != std::string::npos) {
        p.working_dir = ltrim(std::string_view(arg).substr(0, npos + 1));
        p.file_inp = arg.substr(npos + 1);
    }

    if (!p.working_dir.empty())
        QDir::setCurrent(QString::fromStdString(p.working_dir.str())); // failure goes unreported
    else
        p.working_dir = p.actual_dir.str();

    p.Codefile = job_code_of(p.file_inp);
}

void main_window(const JobParams& p, MainWindow& window) {
    window.move(15, 15);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.resize(area.width() * 8 / 10, area.height() * 8 / 10);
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
