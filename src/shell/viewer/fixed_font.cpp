/*
 * Returns a font whose metrics report fixed pitch: the system's fixed font if it is one, else the
 * first listed family that resolves to fixed pitch at the same size.
 */
#include "shell/viewer/fixed_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace komavil {

QFont fixed_pitch_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(font).fixedPitch())
        return font;
    for (const char* family : {"Courier New", "Monospace", "DejaVu Sans Mono", "Liberation Mono"}) {
        QFont candidate(QString::fromLatin1(family), font.pointSize());
        candidate.setStyleHint(QFont::TypeWriter);
        candidate.setFixedPitch(true);
        if (QFontInfo(candidate).fixedPitch())
            return candidate;
    }
    // When no candidate resolves to fixed pitch, the system font is only marked fixed.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

} // namespace komavil
