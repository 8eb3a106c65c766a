#include "shell/viewer/reduction_runner.h"

#include "shell/viewer/fixed_font.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace komavil {

namespace {
// How long a stopped program gets to end on SIGTERM before it is killed.
constexpr int kill_delay_ms = 3000;

class WindowRunner : public ReductionRunner {
public:
    RunStart run(const QString& program, const QStringList& arguments, const QString& working_dir,
                 QWidget* parent) override {
        RunWindow window(program, arguments, working_dir, parent);
        RunStart result;
        result.started = window.start(&result.error);
        if (result.started) {
            window.wait();
            result.stopped = window.stopped();
            result.succeeded = window.succeeded();
        }
        return result;
    }
};
} // namespace

std::unique_ptr<ReductionRunner> make_window_runner() {
    return std::make_unique<WindowRunner>();
}

RunWindow::RunWindow(const QString& program, const QStringList& arguments,
                     const QString& working_dir, QWidget* parent)
    : QDialog(parent), program_(QFileInfo(program).fileName()) {
    setWindowTitle(QStringLiteral("Running %1 %2").arg(program_, arguments.join(QLatin1Char(' '))));
    setModal(true);

    output_ = new QPlainTextEdit(this);
    output_->setReadOnly(true);
    output_->setFont(fixed_pitch_font());
    output_->setLineWrapMode(QPlainTextEdit::NoWrap);
    output_->setMaximumBlockCount(100000);
    status_ = new QLabel(QStringLiteral("%1 is running.").arg(program_), this);
    button_ = new QPushButton(QStringLiteral("Stop"), this);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (running())
            stop();
        else
            accept();
    });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(output_);
    layout->addLayout(bottom);
    resize(720, 420);

    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setWorkingDirectory(working_dir);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &RunWindow::append_output);
    connect(&process_, &QProcess::finished, this, &RunWindow::on_finished);

    kill_timer_.setSingleShot(true);
    connect(&kill_timer_, &QTimer::timeout, this, [this] { signal_group(SIGKILL); });
}

RunWindow::~RunWindow() {
    if (running()) {
        signal_group(SIGKILL);
        process_.waitForFinished(kill_delay_ms);
    }
}

bool RunWindow::start(QString* error) {
    process_.start();
    if (!process_.waitForStarted()) {
        if (error)
            *error = process_.errorString();
        return false;
    }
    group_ = process_.processId();
    return true;
}

void RunWindow::wait() {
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

void RunWindow::append_output() {
    const QString text = decoder_(process_.readAllStandardOutput());
    QScrollBar* bar = output_->verticalScrollBar();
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
    if (!running() || stopped_)
        return;
    stopped_ = true;
    status_->setText(QStringLiteral("Stopping %1 ...").arg(program_));
    button_->setEnabled(false);
    signal_group(SIGTERM);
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
    append_output();
    kill_timer_.stop();
    if (stopped_)
        signal_group(SIGKILL); // whatever the program started and left behind
    ended_ = true;
    succeeded_ = !stopped_ && status == QProcess::NormalExit && exit_code == 0;
    ended_well_ = stopped_ || succeeded_;
    if (ended_well_) {
        if (isVisible())
            accept();
        return;
    }
    status_->setText(
        status == QProcess::NormalExit
            ? QStringLiteral("%1 ended with exit status %2.").arg(program_).arg(exit_code)
            : QStringLiteral("%1 ended abnormally.").arg(program_));
    if (isVisible())
        QApplication::changeOverrideCursor(Qt::ArrowCursor);
    button_->setText(QStringLiteral("Close"));
    button_->setEnabled(true);
}

} // namespace komavil
