// The main window: menu, tool bar sharing the menu's actions, six-part status bar, and the
// job form as its client area. It turns the user's commands into signals and does nothing
// with them itself.
#pragma once

#include "job/form_procedures.h"

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <map>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;

namespace komavil {

// Commands of the main window beyond the resource's menu.
inline constexpr int ID_F_SaveRun = 40020; // Save and Run
inline constexpr int ID_F_Recent = 40030;  // the newest recent job; the others follow it
inline constexpr int ID_F_Recent_last = ID_F_Recent + 7;
inline constexpr int ID_view_summary = 40040; // View > Run Summary
inline constexpr int ID_R_Symmetry = 40050;   // Run > Check Symmetry...
inline constexpr int ID_R_Export = 40051;     // Run > Export for Refinement...

class MainWindow : public QMainWindow, public MenuStates {
    Q_OBJECT
public:
    MainWindow();

    QWidget* form_widget() const { return form_; }
    // The action of a menu item or tool bar button by identifier; nullptr when there is none.
    QAction* action(int id) const;
    // The action behind the tool bar button of that identifier (the menu item's own when
    // they share one).
    QAction* tool_bar_action(int id) const;
    QMenu* view_menu() const { return view_menu_; }
    QMenu* recent_menu() const { return recent_menu_; }

    // File > Recent Jobs lists these paths, newest first; the item of paths[i] sends
    // ID_F_Recent + i.
    void set_recent_jobs(const QStringList& paths);

    void menu_set_state(int item, bool enabled) override;

    // Status bar parts count from 1.
    void status_bar_out(int part, const std::string& text);
    QString status_bar_text(int part) const;

    // Lets the next close request through: the run has ended.
    void allow_close() { closing_ = true; }

signals:
    // A menu item or tool bar button was chosen.
    void command(int id);
    // The user asked to close the window; it stays open until allow_close().
    void close_requested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* add_action(int id, const QString& text, const char* theme_icon,
                        const QString& fallback_icon, const QString& tip);
    void create_menus_and_tool_bar();
    void create_status_bar();

    QWidget* form_ = nullptr;
    QMenu* view_menu_ = nullptr;
    QMenu* recent_menu_ = nullptr;
    std::map<int, std::vector<QAction*>> actions_; // menu item first, then its button
    std::array<QLabel*, 6> status_parts_{};
    bool closing_ = false;
};

} // namespace komavil
