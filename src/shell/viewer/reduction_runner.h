// Running the reduction program: the interface the Run command uses, and the real one, which
// shows the program's output in a modal window with a Stop button.
#pragma once

#include <QDialog>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace komavil {

struct RunStart {
    bool started = false;
    QString error;          // why it could not be started
    bool stopped = false;   // the user stopped it before it ended
    bool succeeded = false; // it ended by itself with exit status 0
    QString why;            // when it failed: what it said on standard error, or how it ended
};

class ReductionRunner {
public:
    virtual ~ReductionRunner() = default;
    // Runs `program` with `arguments` in `working_dir` and returns once it has ended.
    virtual RunStart run(const QString& program, const QStringList& arguments,
                         const QString& working_dir, QWidget* parent) = 0;
};

// Runs the program under a RunWindow.
std::unique_ptr<ReductionRunner> make_window_runner();

// The per cent figure of a progress line ("komavil: merging 80%"): its last word, an integer
// 0 to 100 followed by "%"; -1 for any other line.
int progress_percent(QStringView line);

// A modal window that shows a program's output as it comes, with a progress bar driven by
// its progress lines, and offers Stop. The program runs in a process group of its own, so
// that Stop ends the programs it started as well.
class RunWindow : public QDialog {
    Q_OBJECT
public:
    RunWindow(const QString& program, const QStringList& arguments, const QString& working_dir,
              QWidget* parent);
    ~RunWindow() override;

    // Starts the program; false with the reason when it could not be started.
    bool start(QString* error);
    // Waits, modal, until the program has ended and the window is closed. The window closes
    // by itself when the program ends with status 0 or was stopped; otherwise it stays open
    // with the program's last words until the user closes it.
    void wait();

    bool running() const { return process_.state() != QProcess::NotRunning; }
    bool stopped() const { return stopped_; }
    // The program has ended with status 0 or was stopped.
    bool ended_well() const { return ended_ && ended_well_; }
    // The program has ended by itself with status 0: its results are this run's.
    bool succeeded() const { return ended_ && succeeded_; }
    QString output() const;
    // What the program said on standard error, each line without its "komavil: " prefix;
    // how it ended when it said nothing there.
    QString why() const;
    QPushButton* button() const { return button_; }
    QProgressBar* progress_bar() const { return progress_; }
    QLabel* status_label() const { return status_; }

public slots:
    void stop();

protected:
    void reject() override;

private:
    void read_output();
    void read_errors();
    // Shows a whole line of the program's output: a progress line moves the bar and names
    // the stage, any other is added to the text.
    void take_line(const QString& line);
    void append_text(const QString& text);
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void signal_group(int signal);

    QString program_;
    QProcess process_;
    // Stateful, so that a character split between two reads comes out whole.
    QStringDecoder decoder_{QStringDecoder::System};
    QStringDecoder error_decoder_{QStringDecoder::System};
    QString pending_;       // standard output after its last line end
    QString pending_error_; // standard error likewise
    QStringList errors_;
    QString ending_; // how it ended, when not with status 0
    qint64 group_ = 0;
    QPlainTextEdit* output_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* button_ = nullptr;
    QTimer kill_timer_;
    bool stopped_ = false;
    bool ended_ = false;
    bool ended_well_ = false;
    bool succeeded_ = false;
};

} // namespace komavil
