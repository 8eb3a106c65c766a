/*
 * Runs the reduction program in a modal RunWindow that streams its standard output and standard
 * error into a text pane, turns per cent lines into progress-bar moves, and lets the user stop the
 * program's whole process group. WindowRunner builds a window, starts the process and blocks in
 * wait() until the window closes. It then copies the stopped and succeeded flags and, for a
 * failure, why() into a RunStart. Output arrives in chunks through read_output and read_errors,
 * which cut it into whole lines. on_finished drains the rest, settles the outcome flags, and
 * either closes the window or leaves it open showing the failure. Stopping sends SIGTERM to the
 * group and, after kill_delay_ms, SIGKILL.
 */
#include "shell/viewer/reduction_runner.h"

#include "shell/viewer/fixed_font.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace komavil {

namespace {
// How long a stopped program gets to end on SIGTERM before it is killed.
constexpr int kill_delay_ms = 3000;

class WindowRunner : public ReductionRunner {
public:
    RunStart run(const QString& program, const QStringList& arguments, const QString& working_dir,
                 QWidget* parent) override {
        // The window lives only for this call. Its destructor still kills the group should the
        // program somehow be running when it goes.
        RunWindow window(program, arguments, working_dir, parent);
        RunStart result;
        result.started = window.start(&result.error);
        if (result.started) {
            window.wait();
            result.stopped = window.stopped();
            result.succeeded = window.succeeded();
            // A reason is kept only for a failure the user did not cause; a stopped run reports
            // none.
            if (!result.succeeded && !result.stopped)
                result.why = window.why();
        }
        return result;
    }
};
} // namespace

// Scans back from the trailing '%' over digits. For "komavil: merging 80%", start lands on '8',
// digits is "80", and the character before it is a space, so the result is 80. "1000%" has four
// digits and "merging 80 %" has no digit before the '%', so both give -1.
int progress_percent(QStringView line) {
    const QStringView trimmed = line.trimmed();
    if (!trimmed.endsWith(u'%'))
        return -1;
    qsizetype start = trimmed.size() - 1;
    // Stopping at 0 lets a line that is nothing but the figure, such as "100%", count.
    while (start > 0 && trimmed.at(start - 1).isDigit())
        --start;
    const QStringView digits = trimmed.mid(start, trimmed.size() - 1 - start);
    // A word of its own: "x37%" is no figure.
    if (digits.isEmpty() || digits.size() > 3 || (start > 0 && !trimmed.at(start - 1).isSpace()))
        return -1;
    const int value = digits.toInt();
    // Three digits allow up to 999, so 101 to 999 are turned away here.
    return value <= 100 ? value : -1;
}

std::unique_ptr<ReductionRunner> make_window_runner() {
    return std::make_unique<WindowRunner>();
}

// program_ keeps only the file name. It is used in the title, the status texts, and to strip the
// "name: " prefix from the program's lines.
RunWindow::RunWindow(const QString& program, const QStringList& arguments,
                     const QString& working_dir, QWidget* parent)
    : QDialog(parent), program_(QFileInfo(program).fileName()) {
    setWindowTitle(QStringLiteral("Running %1 %2").arg(program_, arguments.join(QLatin1Char(' '))));
    setModal(true);

    output_ = new QPlainTextEdit(this);
    output_->setReadOnly(true);
    output_->setFont(fixed_pitch_font());
    // Wrapped: a failure's reason is at the end of a long line and must not go past the edge.
    output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    output_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Caps the pane at 100000 lines; the oldest lines are dropped as new ones arrive.
    output_->setMaximumBlockCount(100000);
    status_ = new QLabel(QStringLiteral("%1 is running.").arg(program_), this);
    progress_ = new QProgressBar(this);
    // Busy until the program gives a figure.
    progress_->setRange(0, 0);
    progress_->setTextVisible(true);
    button_ = new QPushButton(QStringLiteral("Stop"), this);
    // One button serves both phases: Stop while the program runs, and Close (its text set in
    // on_finished) once a failed run has ended.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (running())
            stop();
        else
            accept();
    });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(progress_, 1);
    bottom->addWidget(button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(output_);
    layout->addLayout(bottom);
    resize(720, 420);

    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setWorkingDirectory(working_dir);
    // Apart: standard error says why a run failed.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child before the program starts. setpgid(0, 0) makes it the leader of a new
    // group whose id is its own pid, which signal_group relies on.
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &RunWindow::read_output);
    connect(&process_, &QProcess::readyReadStandardError, this, &RunWindow::read_errors);
    connect(&process_, &QProcess::finished, this, &RunWindow::on_finished);

    kill_timer_.setSingleShot(true);
    // Escalation after SIGTERM. It fires only if on_finished has not stopped the timer within
    // kill_delay_ms.
    connect(&kill_timer_, &QTimer::timeout, this, [this] { signal_group(SIGKILL); });
}

// If the window goes away while the program still runs, the group is killed at once and the
// destructor waits at most kill_delay_ms for it to end.
RunWindow::~RunWindow() {
    if (running()) {
        signal_group(SIGKILL);
        process_.waitForFinished(kill_delay_ms);
    }
}

bool RunWindow::start(QString* error) {
    process_.start();
    // On failure group_ stays 0, so signal_group will never send anything.
    if (!process_.waitForStarted()) {
        if (error)
            *error = process_.errorString();
        return false;
    }
    // Because of setpgid(0, 0), the child's pid is also its group id.
    group_ = process_.processId();
    return true;
}

void RunWindow::wait() {
    // If on_finished already ran with a good ending while the window was hidden, it could not
    // accept(), so the dialog is skipped. A failed run still opens, so its last words are seen.
    if (ended_ && ended_well_)
        return;
    // The caller may show a wait cursor; over this window the pointer must still serve Stop.
    QApplication::setOverrideCursor(ended_ ? Qt::ArrowCursor : Qt::BusyCursor);
    exec();
    QApplication::restoreOverrideCursor();
}

QString RunWindow::output() const {
    return output_->toPlainText();
}

QString RunWindow::why() const {
    // The recorded standard error lines, joined by line ends. Only when there were none does it
    // fall back to the exit description from on_finished.
    if (!errors_.isEmpty())
        return errors_.join(QLatin1Char('\n'));
    return ending_;
}

void RunWindow::read_output() {
    // Appends the decoded chunk and hands each complete line to take_line. A tail without a line
    // end waits in pending_ for the next read or for on_finished.
    pending_ += decoder_(process_.readAllStandardOutput());
    qsizetype end;
    while ((end = pending_.indexOf(QLatin1Char('\n'))) >= 0) {
        take_line(pending_.left(end));
        pending_.remove(0, end + 1);
    }
}

void RunWindow::read_errors() {
    pending_error_ += error_decoder_(process_.readAllStandardError());
    qsizetype end;
    while ((end = pending_error_.indexOf(QLatin1Char('\n'))) >= 0) {
        QString line = pending_error_.left(end);
        pending_error_.remove(0, end + 1);
        // A trailing '\r' from a CRLF line end is dropped before the line is shown and recorded.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Every error line is shown, blank ones included, but only non-blank lines are recorded.
        // With program_ "komavil", the line "komavil: bad code" is recorded as "bad code".
        append_text(line + QLatin1Char('\n'));
        const QString prefix = program_ + QStringLiteral(": ");
        if (line.startsWith(prefix))
            errors_ << line.mid(prefix.size());
        else if (!line.trimmed().isEmpty())
            errors_ << line;
    }
}

void RunWindow::take_line(const QString& line) {
    const int percent = progress_percent(line);
    if (percent < 0) {
        append_text(line + QLatin1Char('\n'));
        return;
    }
    // The stage's name beside the bar; the figures themselves would fill the text.
    QString stage = line.trimmed();
    // Cuts from the last space on. "komavil: merging 80%" becomes "komavil: merging", and the
    // prefix removal below leaves "merging". A bare "80%" has no space: lastIndexOf gives -1 and
    // the chop empties the stage.
    stage.chop(stage.size() - stage.lastIndexOf(QLatin1Char(' ')));
    const QString prefix = program_ + QStringLiteral(": ");
    if (stage.startsWith(prefix))
        stage.remove(0, prefix.size());
    // The first figure switches the bar from busy (0, 0) to 0–100. "%p" is the bar's own
    // percentage placeholder, so the text reads "merging 80%".
    progress_->setRange(0, 100);
    progress_->setValue(percent);
    progress_->setFormat(QStringLiteral("%1 %p%").arg(stage));
}

void RunWindow::append_text(const QString& text) {
    QScrollBar* bar = output_->verticalScrollBar();
    // Follows new text only if the reader was already at the bottom, so scrolling back to read is
    // not disturbed.
    const bool at_end = bar->value() == bar->maximum();
    QTextCursor cursor(output_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (at_end)
        bar->setValue(bar->maximum());
}

void RunWindow::signal_group(int signal) {
    // The program leads its own process group, so this reaches what it started as well.
    if (group_ > 0)
        ::kill(-static_cast<pid_t>(group_), signal);
}

void RunWindow::stop() {
    // Runs once. A second Stop, or closing the window while stopping, does nothing more.
    if (!running() || stopped_)
        return;
    stopped_ = true;
    status_->setText(QStringLiteral("Stopping %1 ...").arg(program_));
    button_->setEnabled(false);
    signal_group(SIGTERM);
    // SIGTERM first. The timer sends SIGKILL to the group if the program has not finished in time.
    kill_timer_.start(kill_delay_ms);
}

void RunWindow::reject() {
    // Closing the window while the program runs stops it; the window closes once it ended.
    if (running()) {
        stop();
        return;
    }
    QDialog::reject();
}

void RunWindow::on_finished(int exit_code, QProcess::ExitStatus status) {
    // Drains what the process still holds, so no output is lost to the order in which its signals
    // arrive.
    read_output();
    read_errors();
    // The last words need not end their line.
    if (!pending_.isEmpty())
        take_line(std::exchange(pending_, {}));
    if (!pending_error_.isEmpty()) {
        // The added line end lets read_errors treat the unterminated tail as a whole line.
        pending_error_ += QLatin1Char('\n');
        read_errors();
    }
    kill_timer_.stop();
    if (stopped_)
        signal_group(SIGKILL); // whatever the program started and left behind
    ended_ = true;
    // A stopped run never counts as succeeded, even with exit status 0. ended_well_ covers both
    // stopped and succeeded runs, and both close the window.
    succeeded_ = !stopped_ && status == QProcess::NormalExit && exit_code == 0;
    ended_well_ = stopped_ || succeeded_;
    if (ended_well_) {
        // Not visible means wait() has not reached exec() yet; it then checks ended_well_ itself.
        if (isVisible())
            accept();
        return;
    }
    ending_ = status == QProcess::NormalExit
                  ? QStringLiteral("%1 ended with exit status %2.").arg(program_).arg(exit_code)
                  : QStringLiteral("%1 ended abnormally.").arg(program_);
    status_->setText(ending_);
    progress_->setRange(0, 100);
    progress_->setFormat(QStringLiteral("failed"));
    if (isVisible())
        QApplication::changeOverrideCursor(Qt::ArrowCursor);
    button_->setText(QStringLiteral("Close"));
    button_->setEnabled(true);
}

} // namespace komavil
