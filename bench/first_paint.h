// Notes the moment a widget is first painted: the moment a person would see it.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>

class FirstPaint : public QObject {
public:
    FirstPaint(QObject* target, std::function<void()> painted) : painted_(std::move(painted)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && painted_) {
            watched->removeEventFilter(this);
            // Let the paint happen first, then report.
            auto painted = std::move(painted_);
            painted_ = nullptr;
            QMetaObject::invokeMethod(this, painted, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> painted_;
};
