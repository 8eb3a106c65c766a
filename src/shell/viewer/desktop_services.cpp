#include "shell/viewer/desktop_services.h"

#include "shell/viewer/program_lookup.h"
#include "shell/viewer/text_viewer.h"
#include "support/io_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace komavil {

namespace {
QScreen* screen_of(QWidget* widget) {
    if (widget && widget->screen())
        return widget->screen();
    return QGuiApplication::primaryScreen();
}

// The manual's Markdown with every '<' outside code spans escaped: the manual writes means as
// <I> and <I/sigma>, which the Markdown reader would take as HTML tags (an <I> opens italics
// and swallows the rest of the text).
QString without_html(const QString& markdown) {
    QString out;
    out.reserve(markdown.size() + markdown.size() / 16);
    const qsizetype n = markdown.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = markdown[i];
        if (c == QLatin1Char('`')) {
            // A code span: a run of backticks up to the next run of the same length.
            qsizetype run = 0;
            while (i + run < n && markdown[i + run] == QLatin1Char('`'))
                ++run;
            const QString fence(run, QLatin1Char('`'));
            qsizetype close = markdown.indexOf(fence, i + run);
            while (close >= 0 && close + run < n && markdown[close + run] == QLatin1Char('`'))
                close = markdown.indexOf(fence, close + run + 1);
            const qsizetype end = close < 0 ? i + run : close + run;
            out += markdown.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < n) { // an escape already: kept as it is
            out += markdown.mid(i, 2);
            i += 2;
            continue;
        }
        if (c == QLatin1Char('<'))
            out += QLatin1Char('\\');
        out += c;
        ++i;
    }
    return out;
}

// The manual: its contents beside the text, a Find field above it, on the main window's
// screen and wholly on it.
QWidget* make_manual_window(QWidget* main_window, const QString& text) {
    auto* window = new QWidget(main_window, Qt::Window);
    window->setWindowTitle(QStringLiteral("KomaVil Manual"));
    auto* browser = new QTextBrowser;
    browser->setObjectName(QStringLiteral("manual_text"));
    browser->setOpenExternalLinks(true);
    browser->setMarkdown(without_html(text));
    browser->document()->setDocumentMargin(12);

    auto* contents = new QTreeWidget;
    contents->setObjectName(QStringLiteral("manual_contents"));
    contents->setHeaderHidden(true);
    QTreeWidgetItem* chapter = nullptr;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        // Chapters and their sections; the title above them is the window's.
        const int level = block.blockFormat().headingLevel();
        if (level < 2 || level > 3)
            continue;
        auto* item =
            level == 2 || !chapter ? new QTreeWidgetItem(contents) : new QTreeWidgetItem(chapter);
        if (level == 2)
            chapter = item;
        item->setText(0, block.text());
        item->setData(0, Qt::UserRole, block.position());
    }
    contents->expandAll();
    QObject::connect(contents, &QTreeWidget::itemActivated, browser,
                     [browser](QTreeWidgetItem* item) {
                         QTextCursor at(browser->document());
                         at.setPosition(item->data(0, Qt::UserRole).toInt());
                         browser->setTextCursor(at);
                         // The heading at the top, not just somewhere on the screen.
                         const QRect place = browser->cursorRect(at);
                         QScrollBar* bar = browser->verticalScrollBar();
                         bar->setValue(bar->value() + place.top() - 6);
                     });
    QObject::connect(contents, &QTreeWidget::itemClicked, contents, &QTreeWidget::itemActivated);

    auto* find = new QLineEdit;
    find->setObjectName(QStringLiteral("manual_find"));
    find->setPlaceholderText(QStringLiteral("Find in the manual (Ctrl+F, Enter for the next)"));
    find->setClearButtonEnabled(true);
    auto* not_found = new QLabel;
    not_found->setObjectName(QStringLiteral("manual_not_found"));
    QObject::connect(find, &QLineEdit::returnPressed, browser, [browser, find, not_found] {
        const QString wanted = find->text();
        if (wanted.isEmpty())
            return;
        bool found = browser->find(wanted);
        if (!found) { // from the top again
            browser->moveCursor(QTextCursor::Start);
            found = browser->find(wanted);
        }
        not_found->setText(found ? QString() : QStringLiteral("Not found."));
    });
    auto* find_keys = new QShortcut(QKeySequence::Find, window);
    QObject::connect(find_keys, &QShortcut::activated, find, [find] {
        find->setFocus();
        find->selectAll();
    });
    // Escape closes the manual, as it closes the program's other windows of their own.
    auto* escape = new QShortcut(QKeySequence::Cancel, window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);

    auto* split = new QSplitter;
    split->addWidget(contents);
    split->addWidget(browser);
    split->setStretchFactor(1, 1);
    auto* find_row = new QHBoxLayout;
    find_row->addWidget(find, 1);
    find_row->addWidget(not_found);
    auto* layout = new QVBoxLayout(window);
    layout->addLayout(find_row);
    layout->addWidget(split, 1);

    const QRect room = screen_of(main_window)->availableGeometry();
    const QSize size(room.width() * 7 / 10, room.height() * 8 / 10);
    window->resize(size);
    split->setSizes({size.width() / 4, size.width() * 3 / 4});
    window->move(room.center() - QPoint(size.width() / 2, size.height() / 2));
    return window;
}

class DesktopServices : public ShellServices {
public:
    DesktopServices(QWidget* main_window, Messages& messages, DesktopParts parts)
        : main_window_(main_window), messages_(messages), parts_(std::move(parts)) {
        if (!parts_.dialogs)
            parts_.dialogs = make_qt_viewer_dialogs();
        if (!parts_.print_setup)
            parts_.print_setup = make_print_dialog_setup();
        if (!parts_.runner)
            parts_.runner = make_window_runner();
        if (!parts_.locate_program) {
            parts_.locate_program = [] {
                return find_program(QString::fromLatin1(reduction_program_name),
                                    QCoreApplication::applicationDirPath(),
                                    qEnvironmentVariable("PATH"));
            };
        }
    }

    ~DesktopServices() override { delete manual_.data(); }

    void view_file_with_editor(const std::string& file) override {
        // The whole name is looked for: a name cut short would name another file.
        const QString name = QString::fromStdString(file);
        const QFileInfo info(name);
        if (!info.isFile()) {
            // Where it was looked for, and why it is not there to show.
            messages_.info_message(with_file_and_reason(
                "The file " + file + " does not exist!",
                QDir::toNativeSeparators(info.absoluteFilePath()).toStdString(),
                info.isDir() ? "it is a folder" : "No such file or directory"));
            return;
        }
        TextViewer viewer(messages_, *parts_.dialogs, *parts_.print_setup);
        if (!viewer.open_file(name))
            return;
        viewer.resize(screen_of(main_window_)->size() * 0.8);
        // The main window takes no input while the viewer is open; the Run Summary, a window
        // of its own beside it, stays usable, which application-wide modality would not allow.
        if (main_window_) {
            // A dialog-type window is made transient for the main window, so the window
            // manager keeps it above: a click on the main window must not bury it under a
            // window that takes no input. It keeps the buttons of a window of its own.
            viewer.setParent(main_window_,
                             Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
            viewer.setWindowModality(Qt::WindowModal);
        } else {
            viewer.setWindowModality(Qt::ApplicationModal);
        }
        QEventLoop loop;
        QObject::connect(&viewer, &TextViewer::closed, &loop, &QEventLoop::quit);
        viewer.show();
        loop.exec();
        if (main_window_)
            main_window_->activateWindow();
    }

    RunReport run_reduction(const std::string& code,
                            const std::vector<std::string>& options) override {
        const QString program = parts_.locate_program();
        if (program.isEmpty()) {
            report_start_failure(
                std::string("The reduction program ") + reduction_program_name +
                " was not found next to komavil-gui or on the search path (PATH).");
            return RunOutcome::no_listing;
        }
        // The code is the program's single argument; no shell sees it. A code that starts with
        // "-" (a job file "-a.kvl") goes after "--", which ends komavil's options.
        QStringList arguments;
        for (const std::string& o : options)
            arguments << QString::fromStdString(o);
        if (code.starts_with('-'))
            arguments << QStringLiteral("--");
        arguments << QString::fromStdString(code);
        const RunStart start =
            parts_.runner->run(program, arguments, QDir::currentPath(), main_window_);
        if (!start.started) {
            report_start_failure(
                ("The reduction program " + program + " could not be started: " + start.error)
                    .toStdString());
            return RunOutcome::no_listing;
        }
        // A stopped run has no listing of its own; the one on disk is an earlier run's and
        // must not open as if it told of this one.
        if (start.stopped)
            return RunOutcome::stopped;
        if (start.succeeded)
            return RunOutcome::succeeded;
        return {RunOutcome::failed, start.why.toStdString()};
    }

    void print_text_file(const std::string& file) override {
        const QString name = QString::fromStdString(file);
        QFile in(name);
        if (!in.open(QIODevice::ReadOnly)) {
            messages_.error_message(
                ("The file " + name + " could not be printed: " + in.errorString()).toStdString());
            return;
        }
        const QString text = decode_text(in.readAll());
        if (print_text(*parts_.print_setup, main_window_, name, text) == PrintResult::failed)
            messages_.error_message(("The file " + name + " could not be printed.").toStdString());
    }

    void show_manual() override {
        if (!manual_) {
            const QString text = manual_text();
            if (text.isEmpty()) {
                messages_.error_message("The user manual is missing from this build.");
                return;
            }
            manual_ = make_manual_window(main_window_, text);
        }
        manual_->show();
        manual_->raise();
        manual_->activateWindow();
    }

private:
    // Run shows the busy cursor while the program starts; the box that says it did not must
    // not look as if something were still going on.
    void report_start_failure(const std::string& message) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        messages_.error_message(message);
        QGuiApplication::restoreOverrideCursor();
    }

    QWidget* main_window_;
    Messages& messages_;
    DesktopParts parts_;
    QPointer<QWidget> manual_;
};
} // namespace

QString manual_text() {
    QFile file(QStringLiteral(":/komavil/manual.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

std::unique_ptr<ShellServices> make_desktop_services(QWidget* main_window, Messages& messages,
                                                     DesktopParts parts) {
    return std::make_unique<DesktopServices>(main_window, messages, std::move(parts));
}

std::unique_ptr<ShellServices> make_desktop_services(QWidget* main_window, Messages& messages) {
    return make_desktop_services(main_window, messages, DesktopParts{});
}

} // namespace komavil
