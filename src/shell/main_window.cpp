#include "shell/main_window.h"

#include "job/identifiers.h"
#include "job/job_form.h"
#include "shell/elided_label.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

// The pictures live in a static library: register them before the first use.
static void init_komavil_resources() {
    Q_INIT_RESOURCE(komavil);
}

namespace komavil {

namespace {
// Widths of the status bar parts, in ten-thousandths of the window's width; the last part
// takes the rest.
constexpr std::array<int, 6> status_widths{1000, 5500, 650, 1400, 420, 10000 - 8970};
constexpr std::array<bool, 6> status_sunken{false, true, false, true, false, true};

// Keeps a tool bar button silent: without a tip of its own it would show its item's text.
class NoToolTip : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::ToolTip; }
};
} // namespace

MainWindow::MainWindow() {
    init_komavil_resources();
    setObjectName(QStringLiteral("komavil_main_window"));
    setWindowTitle(QStringLiteral("GUI KomaVil Program"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/komavil.png")));
    // System menu and minimise button, no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    form_ = JobForm::create_widget();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("form_scroll_area"));
    scroll->setWidget(form_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The area itself is no stop of the tab order: Tab from the last field goes to the first.
    scroll->setFocusPolicy(Qt::NoFocus);
    setCentralWidget(scroll);

    create_menus_and_tool_bar();
    create_status_bar();
}

QAction* MainWindow::add_action(int id, const QString& text, const char* theme_icon,
                                const QString& fallback_icon, const QString& tip) {
    auto* a = new QAction(text, this);
    if (theme_icon)
        a->setIcon(QIcon::fromTheme(QLatin1String(theme_icon), QIcon(fallback_icon)));
    else if (!fallback_icon.isEmpty())
        a->setIcon(QIcon(fallback_icon));
    if (!tip.isEmpty())
        a->setToolTip(tip);
    connect(a, &QAction::triggered, this, [this, id] { emit command(id); });
    actions_[id].push_back(a);
    return a;
}

void MainWindow::create_menus_and_tool_bar() {
    QAction* new_a = add_action(ID_F_New, tr("&New"), "document-new", ":/icons/new.png",
                                QStringLiteral("New Data"));
    QAction* open_a = add_action(ID_F_Open, tr("&Open"), "document-open", ":/icons/open.png", {});
    QAction* save_a = add_action(ID_F_Save, tr("&Save"), "document-save", ":/icons/save.png",
                                 QStringLiteral("Save a KomaVil File"));
    QAction* print_a = add_action(ID_F_Print, tr("&Print"), "document-print", ":/icons/print.png",
                                  QStringLiteral("Print a KomaVil File"));
    QAction* exit_a = add_action(ID_F_Exit, tr("E&xit"), "application-exit", ":/icons/exit.png",
                                 QStringLiteral("Quit of the Program"));
    QAction* run_a = add_action(ID_Run, tr("&Run"), "system-run", ":/icons/run.png",
                                QStringLiteral("Run a calculation task"));
    QAction* save_run_a =
        add_action(ID_F_SaveRun, tr("Save &and Run"), nullptr, ":/icons/save_run.png",
                   QStringLiteral("Save the KomaVil File and run it"));

    // The keys every desktop program has; a greyed item's key does nothing.
    new_a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    open_a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    save_a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    print_a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    exit_a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    save_run_a->setShortcut(QKeySequence(Qt::Key_F5));

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(new_a);
    file->addAction(open_a);
    recent_menu_ = file->addMenu(tr("Recent &Jobs"));
    recent_menu_->setObjectName(QStringLiteral("recent_jobs_menu"));
    recent_menu_->setToolTipsVisible(true);
    set_recent_jobs({});
    file->addAction(save_a);
    file->addSeparator();
    file->addAction(print_a);
    file->addSeparator();
    file->addAction(exit_a);

    QMenu* run = menuBar()->addMenu(tr("&Run"));
    run->addAction(run_a);
    run->addAction(save_run_a);
    run->addAction(
        add_action(ID_R_Export, tr("Export for Re&finement..."), nullptr, {},
                   QStringLiteral("Run the job and write its SHELX files with the formula and Z")));
    run->addSeparator();
    run->addAction(add_action(ID_R_Symmetry, tr("Check S&ymmetry..."), nullptr, {},
                              QStringLiteral("Check the job's symmetry against its data")));

    view_menu_ = menuBar()->addMenu(tr("&View"));
    view_menu_->addAction(add_action(ID_view_out, tr("&Output File *.out"), nullptr, {}, {}));
    view_menu_->addAction(add_action(ID_view_kvl, tr("&Input file *.kvl"), nullptr, {}, {}));
    view_menu_->addAction(add_action(ID_view_int, tr("In&tensity File *.int"), nullptr, {}, {}));
    view_menu_->addAction(
        add_action(ID_view_rej, tr("&Rejected reflections *.rej"), nullptr, {}, {}));
    view_menu_->addSeparator();
    view_menu_->addAction(add_action(ID_view_summary, tr("Run &Summary"), nullptr, {}, {}));

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* manual_a = add_action(ID_H_Manual, tr("&Manual"), nullptr, {}, {});
    manual_a->setShortcut(QKeySequence(Qt::Key_F1));
    help->addAction(manual_a);
    help->addSeparator();
    help->addAction(add_action(ID_H_About, tr("&About ..."), nullptr, {}, {}));

    // The View button sends its own identifier like every button (the command has no action);
    // its arrow offers the View popup's items.
    QAction* view_a = add_action(ID_View, tr("View"), "document-print-preview", ":/icons/view.png",
                                 QStringLiteral("View the final Output Information"));
    view_a->setMenu(view_menu_);
    actions_[ID_View].insert(actions_[ID_View].begin(), view_menu_->menuAction());

    QToolBar* bar = addToolBar(tr("Tool bar"));
    bar->setObjectName(QStringLiteral("IDT_TOOLBAR1"));
    bar->setIconSize(QSize(16, 16));
    bar->setMovable(false);
    bar->addAction(new_a);
    bar->addAction(open_a);
    bar->widgetForAction(open_a)->installEventFilter(new NoToolTip(bar));
    bar->addAction(save_a);
    bar->addAction(print_a);
    bar->addSeparator();
    bar->addAction(run_a);
    bar->addAction(save_run_a);
    bar->addAction(view_a);
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(view_a)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    bar->addSeparator();
    bar->addAction(exit_a);
}

void MainWindow::create_status_bar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < status_parts_.size(); ++i) {
        // Long paths give way with an ellipsis rather than being cut off at the frame.
        auto* label = new ElidedLabel;
        label->setObjectName(QStringLiteral("status_part_%1").arg(i + 1));
        label->setFrameStyle(status_sunken[i] ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        bar->addWidget(label, status_widths[i]);
        status_parts_[i] = label;
    }
}

QAction* MainWindow::action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() || it->second.empty() ? nullptr : it->second.front();
}

QAction* MainWindow::tool_bar_action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() || it->second.empty() ? nullptr : it->second.back();
}

void MainWindow::menu_set_state(int item, bool enabled) {
    const auto it = actions_.find(item);
    if (it != actions_.end())
        for (QAction* a : it->second)
            a->setEnabled(enabled);
    // Save and Run saves first, so it can be chosen whenever Save can.
    if (item == ID_F_Save)
        menu_set_state(ID_F_SaveRun, enabled);
    // Export for Refinement is a run of the saved job.
    if (item == ID_Run)
        menu_set_state(ID_R_Export, enabled);
}

void MainWindow::set_recent_jobs(const QStringList& paths) {
    recent_menu_->clear();
    for (int i = 0; i < paths.size() && ID_F_Recent + i <= ID_F_Recent_last; ++i) {
        // The number is the item's key; the name alone can be the same in two folders, so the
        // whole path is its tip.
        // Two jobs of one name in different folders must look different: the folder follows,
        // shortened in its middle when long.
        const QFileInfo file(paths[i]);
        const QString folder =
            QFontMetrics(recent_menu_->font())
                .elidedText(QDir::toNativeSeparators(file.absolutePath()), Qt::ElideMiddle, 360);
        const QString name = QStringLiteral("%1   (%2)")
                                 .arg(file.fileName(), folder)
                                 .replace('&', QStringLiteral("&&"));
        QAction* a = recent_menu_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
        a->setToolTip(paths[i]);
        const int id = ID_F_Recent + i;
        connect(a, &QAction::triggered, this, [this, id] { emit command(id); });
    }
    recent_menu_->menuAction()->setEnabled(!paths.isEmpty());
}

void MainWindow::status_bar_out(int part, const std::string& text) {
    if (part >= 1 && part <= static_cast<int>(status_parts_.size())) {
        QLabel* label = status_parts_[part - 1];
        label->setText(QString::fromStdString(text));
        label->setToolTip(label->text());
        // The captions stay whole however narrow the window; the framed values give way.
        if (!status_sunken[part - 1])
            label->setMinimumWidth(label->sizeHint().width());
    }
}

QString MainWindow::status_bar_text(int part) const {
    if (part >= 1 && part <= static_cast<int>(status_parts_.size()))
        return status_parts_[part - 1]->text();
    return {};
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    event->ignore();
    emit close_requested();
}

} // namespace komavil
