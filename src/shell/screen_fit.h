// Keeping a window of its own wholly on the screen it is shown on, frame and all: a small or
// magnified screen (QT_SCALE_FACTOR=2 leaves 960 by 540 of 1920 by 1080) must not leave its
// buttons or its lower part beyond the edge.
#pragma once

#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>
#include <algorithm>

namespace komavil {

// Room for a window manager's frame before the window has one to measure.
inline constexpr QSize frame_allowance{16, 48};

// Makes `window` no larger than the available area of its screen and moves it inside it.
inline void keep_on_screen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    // The frame is known once the window manager has put one round the window.
    const QSize frame =
        window->isVisible() ? window->frameGeometry().size() - window->size() : frame_allowance;
    const QSize most = room.size() - frame;
    if (window->width() > most.width() || window->height() > most.height())
        window->resize(std::min(window->width(), most.width()),
                       std::min(window->height(), most.height()));
    if (!window->isVisible())
        return;
    QRect at = window->frameGeometry();
    if (at.right() > room.right())
        at.moveRight(room.right());
    if (at.bottom() > room.bottom())
        at.moveBottom(room.bottom());
    at.moveLeft(std::max(at.left(), room.left()));
    at.moveTop(std::max(at.top(), room.top()));
    if (at.topLeft() != window->frameGeometry().topLeft())
        window->move(at.topLeft());
}

} // namespace komavil
