// A test fixture part for tests that work with bare file names, as the front end does.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace komavil::testing {

// A fresh temporary directory, current for the life of this object; the directory that was
// current before is current again once it goes (before the temporary one is removed).
class TemporaryCurrentDir {
public:
    TemporaryCurrentDir() {
        if (dir_.isValid())
            QDir::setCurrent(dir_.path());
    }
    ~TemporaryCurrentDir() { QDir::setCurrent(previous_); }
    TemporaryCurrentDir(const TemporaryCurrentDir&) = delete;
    TemporaryCurrentDir& operator=(const TemporaryCurrentDir&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QString previous_ = QDir::currentPath();
    QTemporaryDir dir_;
};

} // namespace komavil::testing
