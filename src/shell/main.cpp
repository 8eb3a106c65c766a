// komavil-gui [JOBFILE]: the KomaVil front end.
#include "job/data_param.h"
#include "job/identifiers.h"
#include "jobfile/safe_file.h"
#include "shell/about_dialog.h"
#include "shell/file_dialogs.h"
#include "shell/main_window.h"
#include "shell/qt_messages.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "shell/viewer/shell_services.h"
#include "support/io_messages.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <iostream>
#include <memory>

using namespace komavil;

namespace {

constexpr int exit_usage = 2;

// Qt's own options, which QApplication takes from the command line itself: accepted here so
// that they are not taken for unknown ones, and not listed by --help.
const char* const qt_value_options[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "name",          "title",  "visual"};
const char* const qt_flag_options[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

struct Options {
    QCommandLineOption screenshot{
        QStringLiteral("screenshot"),
        QStringLiteral("Start as usual, write a PNG picture of the main window to FILE once it "
                       "is shown, and exit."),
        QStringLiteral("FILE")};
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and the licence and exit.")};
};

void describe(QCommandLineParser& parser, const Options& options) {
    parser.setApplicationDescription(
        QStringLiteral("KomaVil: prepares, saves and runs single-crystal data-reduction jobs."));
    // Qt's options are written with one dash ("-style fusion") and must not be read as "-s".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(options.help);
    parser.addOption(options.version);
    parser.addOption(options.screenshot);
    for (const char* name : qt_value_options) {
        QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    for (const char* name : qt_flag_options) {
        QCommandLineOption qt(QString::fromLatin1(name));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    // A name that starts with "-" would be taken for an option.
    parser.addPositionalArgument(
        QStringLiteral("JOBFILE"),
        QStringLiteral("The job file (.kvl) to open. A name that starts with \"-\" goes after "
                       "\"--\": komavil-gui -- -job.kvl"),
        "[JOBFILE]");
}

void set_names() {
    QCoreApplication::setOrganizationName(QStringLiteral("KomaVil"));
    QCoreApplication::setApplicationName(QStringLiteral("komavil-gui"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOMAVIL_VERSION));
}

int usage_error(const QString& what) {
    std::cerr << "komavil-gui: " << what.toStdString()
              << "\nTry 'komavil-gui --help' for more information.\n";
    return exit_usage;
}

} // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();
    // The whole command line is read before any window system is touched: --help, --version
    // and a wrong command line answer without a display.
    const Options options;
    QCommandLineParser parser;
    describe(parser, options);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments))
        return usage_error(parser.errorText());
    if (parser.isSet(options.help) || parser.isSet(options.version)) {
        QCoreApplication core(argc, argv);
        set_names();
        if (parser.isSet(options.help))
            std::cout << parser.helpText().toStdString();
        else
            std::cout << "komavil-gui " KOMAVIL_VERSION "\n"
                         "License GPLv3+: GNU GPL version 3 or later "
                         "<https://gnu.org/licenses/gpl.html>.\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n";
        std::cout.flush();
        return std::cout ? 0 : 1;
    }
    if (parser.positionalArguments().size() > 1)
        return usage_error(QStringLiteral("one job file at most, not %1: ")
                               .arg(parser.positionalArguments().size()) +
                           parser.positionalArguments().join(QStringLiteral(" ")));

    QApplication app(argc, argv);
    set_names();
    // The launcher's name: Wayland matches the window to its launcher and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(KOMAVIL_APP_ID));
    // Named from where the program was started, before the job's directory becomes current.
    const QString screenshot = parser.isSet(options.screenshot)
                                   ? QFileInfo(parser.value(options.screenshot)).absoluteFilePath()
                                   : QString();

    JobParams p;
    load_settings(p);
    line_arguments(p, parser.positionalArguments());

    MainWindow window;
    main_window(p, window);

    // A picture is taken without anyone at the screen: messages go to standard error.
    QtMessages boxes(&window);
    StreamMessages stream(std::cerr);
    Messages& messages = screenshot.isEmpty() ? static_cast<Messages&>(boxes) : stream;
    QtFileDialogs dialogs(&window);
    const std::unique_ptr<ShellServices> services = make_desktop_services(&window, messages);
    // A picture is taken with no one to answer: nothing is asked then.
    std::function<SaveChanges()> ask_save_changes;
    std::function<bool(const std::string&)> confirm_replace;
    // The recent jobs are the user's: a picture neither shows nor changes them.
    std::unique_ptr<QSettings> settings;
    if (screenshot.isEmpty()) {
        ask_save_changes = [&window] { return ask_save_changes_box(&window); };
        confirm_replace = [&window](const std::string& path) {
            return confirm_replace_box(&window, QString::fromStdString(path));
        };
        settings = std::make_unique<QSettings>();
    }
    Shell shell(p, window,
                {messages,
                 dialogs,
                 *services,
                 [&window] { show_about_dialog(&window); },
                 ask_save_changes,
                 confirm_replace,
                 settings.get(),
                 {},
                 [&window](const RefinementInput& given) {
                     return ask_refinement_input_box(&window, given);
                 }});

    int status = 0;
    if (!screenshot.isEmpty()) {
        // A picture shows the whole form, whatever the size of the (virtual) screen.
        const QSize chrome = window.sizeHint() - window.centralWidget()->sizeHint();
        window.resize(
            window.size().expandedTo(window.form_widget()->sizeHint() + chrome + QSize(24, 24)));
        // ... and a whole transformation matrix: nine numbers of 12 characters, and a spare.
        QTimer::singleShot(250, &window, [&] {
            const QWidget* transf = shell.form().control(ID_TRANSF);
            const QFontMetrics digits = transf->fontMetrics();
            const int margins =
                transf->sizeHint().width() - digits.horizontalAdvance(QString(17, u'x'));
            const int short_by =
                digits.horizontalAdvance(QString(109, u'0')) + margins - transf->width();
            if (short_by > 0)
                window.resize(window.width() + short_by, window.height());
        });
        QTimer::singleShot(500, &window, [&] {
            if (!window.grab().save(screenshot, "PNG")) {
                std::cerr << "Cannot write the picture " << screenshot.toStdString() << '\n';
                status = 1;
            }
            shell.close_request();
        });
    }
    // A start-up job that cannot be read leaves no window to use: the run failed.
    if (!shell.start())
        status = 1;
    else
        shell.run();

    window.allow_close();
    window.close();
    return status;
}
