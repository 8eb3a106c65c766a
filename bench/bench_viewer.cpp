// How long a 1,000,000-line result file takes to show in the viewer, and the memory it takes.
#include "../tests/recording_messages.h"
#include "first_paint.h"
#include "shell/viewer/desktop_services.h"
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

long peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

long current_rss_mb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

// A result file of `lines` reflections: h k l, intensity, sigma.
void write_result_file(const QString& name, int lines) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(name));
    QByteArray block;
    char line[64];
    for (int i = 0; i < lines; ++i) {
        const int n = std::snprintf(line, sizeof line, "%4d%4d%4d %12.2f %10.2f\n", i % 41 - 20,
                                    (i / 41) % 41 - 20, (i / 1681) % 31 - 15, (i % 9973) * 0.37,
                                    1.0 + (i % 997) * 0.01);
        block.append(line, n);
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
}

} // namespace

// For comparison: the whole file put into a bare editor in one go.
int whole_at_once(const QString& file) {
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
    std::printf("whole file at once, for comparison: shown after %lld ms, peak %ld MB\n",
                static_cast<long long>(shown_ms), peak_rss_mb());
    return 0;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const bool whole = arguments.contains("--whole");
    const int lines =
        arguments.size() > 1 && arguments.last() != "--whole" ? arguments.last().toInt() : 1000000;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    write_result_file("bench.int", lines);
    const double size_mb = QFile("bench.int").size() / 1048576.0;
    if (whole)
        return whole_at_once("bench.int");
    const long rss_before = current_rss_mb();

    komavil::testing::RecordingMessages messages;
    auto services = make_desktop_services(nullptr, messages, DesktopParts{});

    QElapsedTimer clock;
    qint64 shown_ms = -1;
    qint64 loaded_ms = -1;
    int blocks = 0;
    std::unique_ptr<FirstPaint> first_paint;
    // Runs once the viewer's own loop is going: watch for its first paint and for the end of
    // the background load, then close it.
    QTimer::singleShot(0, [&] {
        TextViewer* viewer = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<TextViewer*>(widget))
                viewer = candidate;
        if (!viewer)
            qFatal("no viewer opened");
        auto finish = [&, viewer] {
            loaded_ms = clock.elapsed();
            blocks = viewer->editor()->document()->blockCount();
            viewer->close();
        };
        if (shown_ms < 0)
            first_paint = std::make_unique<FirstPaint>(viewer->editor()->viewport(),
                                                       [&] { shown_ms = clock.elapsed(); });
        if (viewer->loaded())
            finish();
        else
            QObject::connect(viewer, &TextViewer::load_finished, viewer, finish);
    });
    clock.start();
    services->view_file_with_editor("bench.int");

    std::printf("viewer: %d lines (%.1f MB) shown after %lld ms, fully loaded after %lld ms "
                "(%d lines in the editor)\n",
                lines, size_mb, static_cast<long long>(shown_ms), static_cast<long long>(loaded_ms),
                blocks - 1);
    std::printf("viewer: memory %ld MB before opening, peak %ld MB\n", rss_before, peak_rss_mb());
    return shown_ms >= 0 && loaded_ms >= 0 && messages.errors.empty() ? 0 : 1;
}
