// A label that shows as much of its text as fits, with an ellipsis in the middle where it
// does not, and never asks for more width than a few characters: a long path must not widen
// its window. The whole text is its tip and stays its text().
#pragma once

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace komavil {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextInteractionFlags(Qt::NoTextInteraction);
    }

    void set_text(const QString& text) {
        setText(text);
        setToolTip(text);
    }

    // The text as drawn at the present width.
    QString shown_text() const {
        return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    }

    QSize minimumSizeHint() const override {
        const QSize full = QLabel::minimumSizeHint();
        const int margins = QLabel::sizeHint().width() - fontMetrics().horizontalAdvance(text());
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + std::max(0, margins),
                full.height()};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event); // the frame alone
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        style()->drawItemText(
            &painter, room, static_cast<int>(alignment()), option.palette, isEnabled(),
            fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width()), foregroundRole());
    }
};

} // namespace komavil
