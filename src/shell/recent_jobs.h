// The jobs last opened or saved, newest first, for File > Recent Jobs and for the folder the
// Open dialog starts in. Kept between sessions when given a settings store.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace komavil {

class RecentJobs {
public:
    static constexpr int max_count = 8;

    // Reads the list from `settings`; without one the list lives only as long as this object.
    explicit RecentJobs(QSettings* settings = nullptr);

    // Newest first, each an absolute path.
    const QStringList& paths() const { return paths_; }

    // `path` becomes the newest; an older entry for the same file goes, and so does the
    // oldest once there are more than max_count.
    void add(const QString& path);
    void remove(const QString& path);

    // The folder of the newest job while it still exists; empty otherwise.
    QString last_folder() const;

private:
    void store();

    QSettings* settings_;
    QStringList paths_;
};

} // namespace komavil
