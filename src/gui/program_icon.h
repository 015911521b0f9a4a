// The program's own icon, the one its desktop entry installs, for every window it shows. Built
// into the program, so that a window has it wherever the program runs from.
#pragma once

#include <QIcon>

namespace velmora::gui {

// Drawn from the scalable picture at the sizes window managers and task bars ask for.
QIcon ProgramIcon();

}  // namespace velmora::gui
