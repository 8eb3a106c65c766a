// Manual: the help window renders the user manual that travels inside the program.
#include "../recording_messages.h"
#include "shell/viewer/desktop_services.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>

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

    // The whole manual renders: every chapter in the contents and in the text, the means
    // written as <I> shown as they are (not taken as HTML tags), the last words there.
    void renders_every_chapter_to_its_end() {
        QWidget main_window;
        RecordingMessages messages;
        auto services = make_desktop_services(&main_window, messages, DesktopParts{});
        services->show_manual();
        auto* browser = main_window.findChild<QTextBrowser*>("manual_text");
        auto* contents = browser->window()->findChild<QTreeWidget*>("manual_contents");
        QVERIFY(browser && contents);
        const QString source = manual_text();
        const QString shown = browser->toPlainText();
        QStringList chapters;
        for (const QString& line : source.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("## ")))
                chapters << line.mid(3).trimmed();
        QVERIFY(chapters.size() >= 5);
        QCOMPARE(contents->topLevelItemCount(), chapters.size());
        for (int i = 0; i < chapters.size(); ++i) {
            const QString title = contents->topLevelItem(i)->text(0);
            QVERIFY2(!title.isEmpty(), qPrintable(chapters[i]));
            QVERIFY2(shown.contains(title), qPrintable(title));
        }
        QVERIFY(shown.contains(QLatin1String("h, k, l, <I>, sigma(<I>)")));
        QVERIFY(shown.contains(QLatin1String("<I/sigma>")));
        // The last paragraph's last words.
        const QString last = source.trimmed().section(QLatin1Char('\n'), -1).trimmed();
        const QString words = last.right(30).remove(QLatin1Char('`'));
        QVERIFY2(shown.contains(words), qPrintable(words));
    }

    // On the screen, with its contents beside it: a click on a chapter brings it to the top,
    // and Ctrl+F, a word and Enter find it in the text.
    void opens_on_screen_with_contents_and_find() {
        QWidget main_window;
        main_window.move(-3000, -3000); // wherever the main window is, the manual is on screen
        RecordingMessages messages;
        auto services = make_desktop_services(&main_window, messages, DesktopParts{});
        services->show_manual();
        auto* browser = main_window.findChild<QTextBrowser*>("manual_text");
        QVERIFY(browser);
        QWidget* window = browser->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect room = window->screen()->availableGeometry();
        QVERIFY(room.contains(window->frameGeometry()));

        auto* contents = window->findChild<QTreeWidget*>("manual_contents");
        QVERIFY(contents);
        QVERIFY(contents->topLevelItemCount() >= 3);
        QTreeWidgetItem* last = contents->topLevelItem(contents->topLevelItemCount() - 1);
        QVERIFY(browser->verticalScrollBar()->value() == 0);
        QTest::mouseClick(contents->viewport(), Qt::LeftButton, {},
                          contents->visualItemRect(last).center());
        QVERIFY(browser->verticalScrollBar()->value() > 0);
        QCOMPARE(browser->textCursor().block().text(), last->text(0));

        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(browser, Qt::Key_F, Qt::ControlModifier);
        auto* find = window->findChild<QLineEdit*>("manual_find");
        QCOMPARE(QApplication::focusWidget(), find);
        QTest::keyClicks(find, "TWIN_end");
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(browser->textCursor().selectedText(), QString("TWIN_end"));
        QTest::keyClicks(find, "no such words anywhere");
        QTest::keyClick(find, Qt::Key_Return);
        QCOMPARE(window->findChild<QLabel*>("manual_not_found")->text(), QString("Not found."));
    }

    // From the keyboard alone: F1's window opens with the text, Ctrl+F goes to the Find field,
    // Tab on to the contents, where the arrows and Enter go to a chapter, Tab on to the text;
    // Escape closes the window.
    void is_used_from_the_keyboard() {
        QWidget main_window;
        RecordingMessages messages;
        auto services = make_desktop_services(&main_window, messages, DesktopParts{});
        services->show_manual();
        auto* browser = main_window.findChild<QTextBrowser*>("manual_text");
        QWidget* window = browser->window();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* find = window->findChild<QLineEdit*>("manual_find");
        auto* contents = window->findChild<QTreeWidget*>("manual_contents");

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), find);
        QTest::keyClick(find, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), contents);
        QTest::keyClick(contents, Qt::Key_End);
        QTest::keyClick(contents, Qt::Key_Return);
        QTreeWidgetItem* current = contents->currentItem();
        QVERIFY(current);
        QCOMPARE(browser->textCursor().block().text(), current->text(0));
        QVERIFY(browser->verticalScrollBar()->value() > 0);
        QTest::keyClick(contents, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), browser);

        QTest::keyClick(browser, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        services->show_manual(); // F1 again shows it again
        QVERIFY(window->isVisible());
    }
};

QTEST_MAIN(TestManual)
#include "test_manual.moc"
