// Manual: the help window renders the user manual that travels inside the program.
#include "../recording_messages.h"
#include "shell/viewer/desktop_services.h"

#include <QApplication>
#include <QTest>
#include <QTextBrowser>

using namespace komavil;
using komavil::testing::RecordingMessages;

class TestManual : public QObject {
    Q_OBJECT

private slots:
    void the_manual_covers_the_form_the_job_file_and_the_programs() {
        const QString manual = manual_text();
        for (const char* topic : {"CodeFile", "TRANSF", "TWIN_end", "komavil-gui", "kvltool",
                                  ".out", ".int", ".rej", "Save changes to the job?"})
            QVERIFY2(manual.contains(QLatin1String(topic)), topic);
    }

    void opens_one_help_window_that_renders_it() {
        QWidget main_window;
        RecordingMessages messages;
        auto services = make_desktop_services(&main_window, messages, DesktopParts{});
        services->show_manual();
        services->show_manual();

        const auto browsers = main_window.findChildren<QTextBrowser*>();
        QCOMPARE(browsers.size(), 1);
        QTextBrowser* browser = browsers.first();
        QVERIFY(browser->window()->isVisible());
        QVERIFY(browser->window() != &main_window);
        const QString shown = browser->toPlainText();
        QVERIFY(shown.contains("KomaVil"));
        // Rendered, not shown as source: no heading marks, and headings are set as headings.
        QVERIFY(!shown.contains("\n## "));
        QVERIFY(browser->document()->toHtml().contains("<h2"));
        QVERIFY(messages.errors.empty());
    }
};

QTEST_MAIN(TestManual)
#include "test_manual.moc"
