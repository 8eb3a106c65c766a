/*
 * Looks for an executable file by name, first in the front end's own folder and then in each entry
 * of a search path in order, and returns the absolute path of the first match.
 */
#include "shell/viewer/program_lookup.h"

#include <QDir>
#include <QFileInfo>

namespace komavil {

namespace {
QString executable_in(const QString& dir, const QString& name) {
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return {};
    const QFileInfo candidate(QDir(dir).filePath(name));
    // Both tests must pass, so a folder that happens to carry the name, or a file without execute
    // permission, is passed over.
    if (candidate.isFile() && candidate.isExecutable())
        return candidate.absoluteFilePath();
    return {};
}
} // namespace

QString find_program(const QString& name, const QString& app_dir, const QString& path) {
    if (QString found = executable_in(app_dir, name); !found.isEmpty())
        return found;
    for (const QString& dir : path.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (QString found = executable_in(dir, name); !found.isEmpty())
            return found;
    }
    return {};
}

} // namespace komavil
