#pragma once

#include <functional>
#include <string>

class QObject;

namespace fotoshuttle {

// How long xdg-open may take to find nothing to open a path with. One still running after this
// runs the program it started (a desktop without an environment of its own runs the editor in
// it) and counts as opened.
inline constexpr int kOpenerSettleMs = 5000;

// Opens a file or a folder with the program the desktop associates with it (xdg-open: the
// file manager for a folder, the editor or viewer for a file), without waiting for it.
//
// finished comes once. finished(false) when nothing opened: xdg-open is missing, or it ended
// unsuccessfully within settleMs (no program for that kind of file, say). finished(true) once
// xdg-open has handed the path over (it ended successfully), or when it is still running
// settleMs after the start; how the program it runs ends later tells nothing more (an editor
// that exits non-zero was open all the same). finished runs on the calling thread's event
// loop, or at once when xdg-open cannot be started, and never once context is gone.
void OpenWithDesktop(const std::string& path, QObject* context,
                     std::function<void(bool opened)> finished, int settleMs = kOpenerSettleMs);

}  // namespace fotoshuttle
