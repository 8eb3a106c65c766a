// The result viewer: what View shows, how it loads, edits, saves and closes.
#include "../recording_messages.h"
#include "shell/viewer/desktop_services.h"
#include "shell/viewer/text_viewer.h"
#include "temporary_current_dir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <deque>
#include <functional>

using namespace komavil;
using komavil::testing::RecordingMessages;
using komavil::testing::TemporaryCurrentDir;

namespace {

class ScriptedDialogs : public ViewerDialogs {
public:
    SaveAnswer ask_save_changes(QWidget*, const QString& file) override {
        asked.append(file);
        return answer;
    }
    QString save_file_name(QWidget*, const QString&) override { return save_name; }
    std::optional<QString> find_text(QWidget*, const QString&) override { return search; }
    std::optional<int> line_number(QWidget*, int, int) override { return line; }

    SaveAnswer answer = SaveAnswer::cancel;
    QStringList asked;
    QString save_name;
    std::optional<QString> search;
    std::optional<int> line;
};

class NoPrinting : public PrintSetup {
public:
    bool choose(QPrinter&, QWidget*) override { return false; }
};

void write_file(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read_file(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TextViewer* open_viewer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<TextViewer*>(widget); viewer && viewer->isVisible())
            return viewer;
    }
    return nullptr;
}

} // namespace

class TestTextViewer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TemporaryCurrentDir> dir_;
    RecordingMessages messages_;
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<ShellServices> services_;

    // Calls view_file_with_editor and runs `inspect` on the open viewer, then closes it.
    // Returns whether a viewer was seen.
    bool view(const std::string& file, const std::function<void(TextViewer&)>& inspect) {
        bool seen = false;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [&] {
            TextViewer* viewer = open_viewer();
            if (!viewer)
                return;
            seen = true;
            inspect(*viewer);
            viewer->close();
        });
        timer.start(0);
        services_->view_file_with_editor(file);
        return seen;
    }

private slots:
    void init() {
        dir_ = std::make_unique<TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        messages_ = RecordingMessages{};
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        DesktopParts parts;
        parts.dialogs = std::move(dialogs);
        parts.print_setup = std::make_unique<NoPrinting>();
        services_ = make_desktop_services(nullptr, messages_, std::move(parts));
    }

    void cleanup() {
        services_.reset();
        dir_.reset();
    }

    void shows_a_present_file_in_its_own_modal_window() {
        write_file("abc.out", "first line\nsecond line\n");
        bool returned_while_open = true;
        const bool seen = view("abc.out", [&](TextViewer& viewer) {
            returned_while_open = false;
            QCOMPARE(viewer.windowTitle(), QStringLiteral("KomaVil Text Editor"));
            QCOMPARE(viewer.editor()->toPlainText(), QStringLiteral("first line\nsecond line\n"));
            QVERIFY(QFontInfo(viewer.editor()->font()).fixedPitch());
            QCOMPARE(viewer.windowModality(), Qt::ApplicationModal);
            QVERIFY(viewer.windowFlags() & Qt::WindowMinimizeButtonHint);
            QVERIFY(viewer.windowFlags() & Qt::WindowMaximizeButtonHint);
            QVERIFY(viewer.isWindow());
            const QSize screen = QGuiApplication::primaryScreen()->size();
            QVERIFY(qAbs(viewer.width() - screen.width() * 0.8) <= 2);
            QVERIFY(qAbs(viewer.height() - screen.height() * 0.8) <= 2);
            QCOMPARE(viewer.position_text(), QStringLiteral("Line 1, Column 1"));
            QTextCursor cursor(viewer.editor()->document()->findBlockByNumber(1));
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
            viewer.editor()->setTextCursor(cursor);
            QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 4"));
        });
        QVERIFY(seen);
        QVERIFY(!returned_while_open);
        QVERIFY(messages_.infos.empty());
        QVERIFY(open_viewer() == nullptr);
    }

    void has_its_own_file_and_edit_menus() {
        write_file("abc.int", "1 2 3\n");
        QStringList entries;
        view("abc.int", [&](TextViewer& viewer) {
            for (QAction* menu : viewer.menuBar()->actions())
                for (QAction* action : menu->menu()->actions())
                    if (!action->isSeparator())
                        entries << action->text().remove(QLatin1Char('&'));
        });
        QCOMPARE(entries,
                 QStringList({"Save", "Save As...", "Print...", "Close", "Undo", "Redo", "Cut",
                              "Copy", "Paste", "Find...", "Find Next", "Go to Line..."}));
    }

    void reports_a_missing_file_and_opens_nothing_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("output listing") << "abc.out";
        QTest::newRow("empty output name") << ".out";
        QTest::newRow("rejected reflections") << "abc.rej";
        QTest::newRow("a folder of that name") << "folder.int";
    }
    void reports_a_missing_file_and_opens_nothing() {
        QFETCH(QString, file);
        QDir().mkdir("folder.int");
        const bool seen = view(file.toStdString(), [](TextViewer&) {});
        QVERIFY(!seen);
        QCOMPARE(messages_.infos,
                 std::vector<std::string>{"The file " + file.toStdString() + " does not exist!"});
    }

    void looks_for_the_whole_of_a_long_name() {
        const std::string name = std::string(90, 'k') + ".out";
        // A file named by the first 80 characters must not be taken for it.
        write_file(QString::fromStdString(name.substr(0, 80)), "wrong file\n");
        QVERIFY(!view(name, [](TextViewer&) {}));
        QCOMPARE(messages_.infos,
                 std::vector<std::string>{"The file " + name + " does not exist!"});

        write_file(QString::fromStdString(name), "right file\n");
        QString shown;
        QVERIFY(view(name, [&](TextViewer& viewer) { shown = viewer.editor()->toPlainText(); }));
        QCOMPARE(shown, QStringLiteral("right file\n"));
    }

    void reads_latin1_and_any_line_end() {
        write_file("mixed.out", "caf\xe9\r\nold mac\runix\n");
        QString shown;
        view("mixed.out", [&](TextViewer& viewer) { shown = viewer.editor()->toPlainText(); });
        QCOMPARE(shown, QString::fromUtf8("café\nold mac\nunix\n"));
    }

    void closing_with_unsaved_edits_asks_first_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("save") << int(ViewerDialogs::SaveAnswer::save) << true
                              << QByteArray("edited\nline\n");
        QTest::newRow("discard") << int(ViewerDialogs::SaveAnswer::discard) << true
                                 << QByteArray("line\n");
        QTest::newRow("cancel") << int(ViewerDialogs::SaveAnswer::cancel) << false
                                << QByteArray("line\n");
    }
    void closing_with_unsaved_edits_asks_first() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(QByteArray, stored);
        write_file("job.kvl", "line\n");
        dialogs_->answer = static_cast<ViewerDialogs::SaveAnswer>(answer);

        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("job.kvl"));
        viewer.show();
        viewer.editor()->moveCursor(QTextCursor::Start);
        viewer.editor()->insertPlainText("edited\n");
        QCOMPARE(viewer.close(), closes);
        QCOMPARE(dialogs_->asked, QStringList{"job.kvl"});
        QCOMPARE(read_file("job.kvl"), stored);
    }

    void closing_without_edits_asks_nothing() {
        write_file("job.kvl", "line\n");
        QVERIFY(view("job.kvl", [](TextViewer&) {}));
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void save_as_writes_the_new_file_and_keeps_the_old() {
        write_file("job.kvl", "line\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("job.kvl"));
        viewer.editor()->moveCursor(QTextCursor::End);
        viewer.editor()->insertPlainText("more\n");
        dialogs_->save_name = "copy.kvl";
        QVERIFY(viewer.save_as());
        QCOMPARE(read_file("copy.kvl"), QByteArray("line\nmore\n"));
        QCOMPARE(read_file("job.kvl"), QByteArray("line\n"));
        QCOMPARE(viewer.file_name(), QStringLiteral("copy.kvl"));
        QVERIFY(!viewer.editor()->document()->isModified());
    }

    void a_failed_save_is_reported_and_keeps_the_window() {
        write_file("job.kvl", "line\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("job.kvl"));
        viewer.show();
        viewer.editor()->appendPlainText("more");
        dialogs_->save_name = dir_->filePath("no such folder/job.kvl");
        QVERIFY(!viewer.save_as());
        QCOMPARE(messages_.errors.size(), size_t(1));
        QVERIFY(messages_.errors[0].starts_with("The file " + dialogs_->save_name.toStdString() +
                                                " could not be saved"));
        dialogs_->answer = ViewerDialogs::SaveAnswer::save;
        QDir(dir_->path()).rename("job.kvl", "gone.kvl");
        QDir().mkdir("job.kvl"); // a folder where the file was: the save cannot succeed
        QVERIFY(!viewer.close());
        QVERIFY(viewer.isVisible());
    }

    void find_goes_on_from_the_top_and_reports_a_miss() {
        write_file("abc.out", "alpha\nbeta\nalpha beta\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("abc.out"));
        dialogs_->search = "beta";
        viewer.find();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 5"));
        viewer.find_next();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 3, Column 11"));
        viewer.find_next();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 5"));
        QVERIFY(messages_.infos.empty());

        dialogs_->search = "gamma";
        viewer.find();
        QCOMPARE(messages_.infos, std::vector<std::string>{"The text \"gamma\" was not found."});
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 2, Column 5"));
    }

    void go_to_line_moves_to_the_start_of_that_line() {
        write_file("abc.out", "one\ntwo\nthree\n");
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QVERIFY(viewer.open_file("abc.out"));
        dialogs_->line = 3;
        viewer.go_to_line();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 3, Column 1"));
        dialogs_->line = std::nullopt;
        viewer.go_to_line();
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 3, Column 1"));
    }

    void a_large_file_shows_at_once_and_loads_whole_in_the_background() {
        QByteArray content;
        for (int i = 1; i <= 30000; ++i)
            content += QByteArray::number(i) + " \xc3\xa9\n"; // UTF-8 é on every line
        write_file("big.int", content);
        NoPrinting printing;
        TextViewer viewer(messages_, *dialogs_, printing);
        QSignalSpy finished(&viewer, &TextViewer::load_finished);
        QVERIFY(viewer.open_file("big.int"));
        QVERIFY(!viewer.loaded());
        QVERIFY(viewer.editor()->isReadOnly());
        QVERIFY(!viewer.save()); // a part must never overwrite the whole
        QVERIFY(viewer.editor()->document()->blockCount() < 30000);

        // Closing before the end asks nothing: there are no edits to lose yet.
        {
            TextViewer early(messages_, *dialogs_, printing);
            QVERIFY(early.open_file("big.int"));
            early.show();
            QVERIFY(!early.loaded());
            QVERIFY(early.close());
            QVERIFY(dialogs_->asked.isEmpty());
        }

        QVERIFY(finished.wait(10000));
        QVERIFY(viewer.loaded());
        QVERIFY(!viewer.editor()->isReadOnly());
        QVERIFY(!viewer.editor()->document()->isModified());
        QCOMPARE(viewer.editor()->toPlainText(), QString::fromUtf8(content));
        QCOMPARE(viewer.position_text(), QStringLiteral("Line 1, Column 1"));
        QVERIFY(viewer.save());
        QCOMPARE(read_file("big.int"), content);
    }
};

QTEST_MAIN(TestTextViewer)
#include "test_text_viewer.moc"
