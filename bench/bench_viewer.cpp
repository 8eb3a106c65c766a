// What the viewer costs on a 1,000,000-line result file (35 MB): the time to its first screen,
// the time until Find has found the last line, and how much the process's memory grows.
//   bench_viewer [LINES]        the viewer as View opens it
//   bench_viewer --limit        a file just under the size at which the read-only view takes
//                               over, in the editor: what the threshold lets through
//   bench_viewer --whole [LINES] for comparison: the whole file put into a bare editor
#include "../tests/recording_messages.h"
#include "first_paint.h"
#include "shell/viewer/desktop_services.h"
#include "shell/viewer/large_file_view.h"
#include "shell/viewer/text_viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

using namespace komavil;

namespace {

const char* const last_line = "end of the reflections";

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Processor time the process has used, user and system, in milliseconds: unlike the clock on
// the wall it does not count the time spent waiting for a processor on a busy machine.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double current_rss_mb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// A result file of `lines` lines: reflections (h k l, intensity, sigma), then one closing line
// that occurs nowhere else, for Find to look for.
void write_result_file(const QString& name, int lines) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(name));
    QByteArray block;
    char line[64];
    for (int i = 0; i < lines - 1; ++i) {
        const int n = std::snprintf(line, sizeof line, "%4d%4d%4d %12.2f %10.2f\n", i % 41 - 20,
                                    (i / 41) % 41 - 20, (i / 1681) % 31 - 15, (i % 9973) * 0.37,
                                    1.0 + (i % 997) * 0.01);
        block.append(line, n);
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    block.append(last_line).append('\n');
    file.write(block);
}

// Lines of the bench file's kind that come to just under `bytes`.
int lines_under(qint64 bytes) {
    return static_cast<int>((bytes - 64) / 37); // 37 bytes a reflection, then the last line
}

class SearchingDialogs : public ViewerDialogs {
public:
    SaveAnswer ask_save_changes(QWidget*, const QString&) override { return SaveAnswer::discard; }
    QString save_file_name(QWidget*, const QString&) override { return {}; }
    std::optional<FindRequest> find_text(QWidget*, const FindRequest&) override {
        return FindRequest{QString::fromLatin1(last_line)};
    }
    std::optional<int> line_number(QWidget*, int, int) override { return std::nullopt; }
    void error_message(QWidget*, const QString& message) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
    }
    void info_message(QWidget*, const QString& message) override {
        std::fprintf(stderr, "info: %s\n", qPrintable(message));
        missed = true;
    }
    bool missed = false;
};

TextViewer* open_viewer() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* viewer = qobject_cast<TextViewer*>(widget))
            return viewer;
    return nullptr;
}

// For comparison: the whole file put into a bare editor in one go.
int whole_at_once(const QString& file) {
    const double rss_before = current_rss_mb();
    QElapsedTimer clock;
    clock.start();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    QPlainTextEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::NoWrap);
    editor.setUndoRedoEnabled(false);
    editor.setPlainText(decode_text(in.readAll()));
    qint64 shown_ms = -1;
    FirstPaint first_paint(editor.viewport(), [&] {
        shown_ms = clock.elapsed();
        QCoreApplication::quit();
    });
    editor.resize(1000, 700);
    editor.show();
    QApplication::exec();
    std::printf("whole file in a bare editor, for comparison: first screen after %lld ms, "
                "memory grew by %.0f MB\n",
                static_cast<long long>(shown_ms), peak_rss_mb() - rss_before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const bool whole = arguments.contains("--whole");
    const bool limit = arguments.contains("--limit");
    int lines = 1000000;
    if (limit)
        lines = lines_under(large_file_bytes);
    else if (arguments.size() > 1 && !arguments.last().startsWith("--"))
        lines = arguments.last().toInt();

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_result_file("bench.int", lines);
    const qint64 size = QFile("bench.int").size();
    const double size_mb = size / 1048576.0;
    if (limit && size > large_file_bytes)
        qFatal("the file for --limit is above the threshold");
    if (whole)
        return whole_at_once("bench.int");

    if (size > large_file_bytes) {
        // The whole line index alone: the first screen waits only for its first block, Find
        // and Go to Line for all of it.
        QElapsedTimer index_clock;
        const double cpu_before = cpu_ms();
        index_clock.start();
        LineFile file;
        QString error;
        if (!file.open("bench.int", &error))
            qFatal("cannot index: %s", qPrintable(error));
        file.index_rest();
        std::printf("whole line index built in %lld ms (%.0f ms of processor time)\n",
                    static_cast<long long>(index_clock.elapsed()), cpu_ms() - cpu_before);
    }

    komavil::testing::RecordingMessages messages;
    DesktopParts parts;
    auto owned_dialogs = std::make_unique<SearchingDialogs>();
    SearchingDialogs& dialogs = *owned_dialogs;
    parts.dialogs = std::move(owned_dialogs);
    auto services = make_desktop_services(nullptr, messages, std::move(parts));
    const double rss_before = current_rss_mb();

    QElapsedTimer clock;
    qint64 shown_ms = -1;
    qint64 found_ms = -1;
    double shown_cpu_ms = -1;
    double found_cpu_ms = -1;
    double cpu_start = 0;
    QString found_at;
    std::unique_ptr<FirstPaint> first_paint;
    // Runs once the viewer's own loop is going: wait for its first paint, then look for the
    // last line as Find does, then close it.
    QTimer::singleShot(0, [&] {
        TextViewer* viewer = open_viewer();
        if (!viewer)
            qFatal("no viewer opened");
        QWidget* screen =
            viewer->large_view() ? viewer->large_view()->viewport() : viewer->editor()->viewport();
        first_paint = std::make_unique<FirstPaint>(screen, [&, viewer] {
            shown_ms = clock.elapsed();
            shown_cpu_ms = cpu_ms() - cpu_start;
            viewer->find();
            found_ms = clock.elapsed();
            found_cpu_ms = cpu_ms() - cpu_start;
            found_at = viewer->position_text();
            viewer->close();
        });
    });
    cpu_start = cpu_ms();
    clock.start();
    services->view_file_with_editor("bench.int");
    const double grown = peak_rss_mb() - rss_before;

    std::printf("%s: %d lines (%.1f MB), %s\n", limit ? "viewer at the threshold" : "viewer", lines,
                size_mb, size > large_file_bytes ? "read-only view" : "whole in the editor");
    std::printf("  first screen after %lld ms (%.0f ms of processor time)\n",
                static_cast<long long>(shown_ms), shown_cpu_ms);
    std::printf("  Find had found the last line after %lld ms (%.0f ms of processor time): %s\n",
                static_cast<long long>(found_ms), found_cpu_ms, qPrintable(found_at));
    std::printf("  memory grew by %.0f MB (%.2f times the file's size)\n", grown, grown / size_mb);
    const bool ok = shown_ms >= 0 && found_ms >= 0 && !dialogs.missed && messages.count() == 0;
    return ok ? 0 : 1;
}
