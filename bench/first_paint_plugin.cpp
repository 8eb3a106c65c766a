// A Qt generic plugin for the start-up benchmark. Loaded into any Qt program through
// QT_QPA_GENERIC_PLUGINS=komavilfirstpaint, it prints, on the system's monotonic clock, the
// moment the program's main window is first painted, and ends the program there. So the real
// komavil-gui is measured as installed, without a hook in its code.
#include <QApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QWidget>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class FirstPaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (qobject_cast<QMainWindow*>(widget->window()) && widget->window()->isVisible()) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("shown %lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                ::_exit(0);
            }
        }
        return false;
    }
};

} // namespace

class FirstPaintPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_paint_plugin.json")
public:
    QObject* create(const QString&, const QString&) override {
        auto* reporter = new FirstPaintReporter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(reporter);
        return reporter;
    }
};

#include "first_paint_plugin.moc"
