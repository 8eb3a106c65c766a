// Start-up: from process start to the main window first painted, for komavil-gui on the
// example job and, in the same run, for a bare Qt main window. Both are observed by the same
// generic plugin (first_paint_plugin.cpp), on the offscreen platform.
//
// bench_startup BARE_WINDOW PLUGIN_DIR [RUNS] -- PROGRAM [ARGUMENTS...]
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Milliseconds from the start of `program` to its first painted main window; -1 on failure.
double time_to_shown(const QString& program, const QStringList& arguments,
                     const QString& plugin_dir) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_PLUGIN_PATH", plugin_dir);
    environment.insert("QT_QPA_GENERIC_PLUGINS", "komavilfirstpaint");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const long long start = monotonic_ns();
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (line.startsWith("shown "))
            return (line.mid(6).toLongLong() - start) / 1e6;
    std::fprintf(stderr, "%s showed no main window: %s\n", qPrintable(program),
                 process.readAllStandardError().constData());
    return -1;
}

struct Figures {
    double median = 0, low = 0, high = 0;
};

Figures summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype separator = arguments.indexOf("--");
    if (separator < 3 || separator + 1 >= arguments.size()) {
        std::fprintf(stderr,
                     "usage: bench_startup BARE_WINDOW PLUGIN_DIR [RUNS] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    const QString bare = arguments[1];
    const QString plugin_dir = arguments[2];
    const int runs = separator > 3 ? arguments[3].toInt() : 15;
    const QString program = arguments[separator + 1];
    const QStringList program_arguments = arguments.mid(separator + 2);

    // Once each to warm the file cache, then in turns, so both see the same machine load.
    time_to_shown(bare, {}, plugin_dir);
    time_to_shown(program, program_arguments, plugin_dir);
    std::vector<double> bare_ms, program_ms;
    for (int i = 0; i < runs; ++i) {
        const double b = time_to_shown(bare, {}, plugin_dir);
        const double p = time_to_shown(program, program_arguments, plugin_dir);
        if (b < 0 || p < 0)
            return 1;
        bare_ms.push_back(b);
        program_ms.push_back(p);
    }
    const Figures b = summarise(bare_ms);
    const Figures p = summarise(program_ms);
    std::printf("start-up to first paint, %d runs, offscreen (median, min to max):\n", runs);
    std::printf("  bare Qt window:      %6.1f ms  (%.1f to %.1f)\n", b.median, b.low, b.high);
    std::printf("  komavil-gui and job: %6.1f ms  (%.1f to %.1f)\n", p.median, p.low, p.high);
    std::printf("  difference:          %6.1f ms\n", p.median - b.median);
    return 0;
}
