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
#include <string_view>

using namespace komavil;

namespace {

void describe(QCommandLineParser& parser, const QCommandLineOption& screenshot_option) {
    parser.setApplicationDescription(
        QStringLiteral("KomaVil: prepares, saves and runs single-crystal data-reduction jobs."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(screenshot_option);
    // A name that starts with "-" would be taken for an option.
    parser.addPositionalArgument(
        QStringLiteral("JOBFILE"),
        QStringLiteral("The job file (.kvl) to open. A name that starts with \"-\" goes after "
                       "\"--\": komavil-gui -- -job.kvl"),
        "[JOBFILE]");
}

// --help and --version answer without a display.
bool asks_for_help_or_version(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h" || a == "-?" || a == "--help-all" || a == "--version" ||
            a == "-v")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    ignore_file_size_signal();
    const QCommandLineOption screenshot_option(
        QStringLiteral("screenshot"),
        QStringLiteral("Start as usual, write a PNG picture of the main window to FILE once it "
                       "is shown, and exit."),
        QStringLiteral("FILE"));
    if (asks_for_help_or_version(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("komavil-gui"));
        QCoreApplication::setApplicationVersion(QStringLiteral(KOMAVIL_VERSION));
        QCommandLineParser parser;
        describe(parser, screenshot_option);
        parser.process(core); // prints and exits
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("KomaVil"));
    QApplication::setApplicationName(QStringLiteral("komavil-gui"));
    QApplication::setApplicationVersion(QStringLiteral(KOMAVIL_VERSION));

    QCommandLineParser parser;
    describe(parser, screenshot_option);
    parser.process(app);
    // Named from where the program was started, before the job's directory becomes current.
    const QString screenshot = parser.isSet(screenshot_option)
                                   ? QFileInfo(parser.value(screenshot_option)).absoluteFilePath()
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
                {messages, dialogs, *services, [&window] { show_about_dialog(&window); },
                 ask_save_changes, confirm_replace, settings.get()});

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
