#include "shell/recent_jobs.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace komavil {

namespace {
const QString key = QStringLiteral("recentJobs");

QString absolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

RecentJobs::RecentJobs(QSettings* settings) : settings_(settings) {
    if (!settings_)
        return;
    // A list edited by hand may hold blanks, repeats or relative names: keep what is usable.
    for (const QString& stored : settings_->value(key).toStringList()) {
        const QString path = QDir::cleanPath(stored);
        if (!stored.isEmpty() && QDir::isAbsolutePath(path) && !paths_.contains(path) &&
            paths_.size() < max_count)
            paths_ << path;
    }
}

void RecentJobs::add(const QString& path) {
    const QString full = absolute(path);
    paths_.removeAll(full);
    paths_.prepend(full);
    while (paths_.size() > max_count)
        paths_.removeLast();
    store();
}

void RecentJobs::remove(const QString& path) {
    if (paths_.removeAll(path) > 0)
        store();
}

QString RecentJobs::last_folder() const {
    if (paths_.isEmpty())
        return {};
    const QString folder = QFileInfo(paths_.front()).absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void RecentJobs::store() {
    if (!settings_)
        return;
    settings_->setValue(key, paths_);
    // Written at once, so that a program started meanwhile or after a crash finds it.
    settings_->sync();
}

} // namespace komavil
