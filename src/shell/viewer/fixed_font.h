// The fixed-pitch font of the viewer, the run window and printing.
#pragma once

#include <QFont>

namespace komavil {

// The desktop's fixed-pitch font at its default size; when the platform names none that is
// really fixed pitch (the offscreen platform), the first fixed-pitch font of a few common ones.
QFont fixed_pitch_font();

} // namespace komavil
