// A Qt generic plugin for tests of the whole program: loaded through
// QT_QPA_GENERIC_PLUGINS=komavilanswerboxes, it writes the text of every message box to
// standard error and presses its default button, so the program goes on as after a person's
// OK, with no hook in its code.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

class BoxAnswerer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                std::fprintf(stderr, "box: %s\n", qPrintable(box->text()));
                std::fflush(stderr);
                QTimer::singleShot(0, box, [box] {
                    if (QPushButton* ok = box->defaultButton())
                        ok->click();
                    else
                        box->done(0);
                });
            }
        return false;
    }
};

} // namespace

class AnswerBoxesPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "answer_boxes_plugin.json")
public:
    QObject* create(const QString&, const QString&) override {
        // Owned by the application, which deletes the objects of its generic plugins.
        auto* answerer = new BoxAnswerer;
        QCoreApplication::instance()->installEventFilter(answerer);
        return answerer;
    }
};

#include "answer_boxes_plugin.moc"
