#pragma once
// The small pictures of the list windows' buttons, drawn by the studio itself:
// a row's lock ("lockbutton", "unlockbutton"), its eye ("visible", "hidden"),
// the scene on air and its play button ("outline", "playscene",
// "playsceneoutline"), a movie's or sound's play state ("smallplay",
// "smallpause", "speaker3"), the trash ("trashicon", "opentrashicon"), the
// picture well's "upload" and the control window's resize "corner".
// Main thread only (they are painted with QPainter).
#include <string_view>

#include <QIcon>
#include <QPixmap>

namespace hv {

// The picture of that name, `size` points square; a null pixmap for a name
// it does not know.
QPixmap listIconPixmap(std::string_view name, int size = 32);
// The same as an icon (a null icon for an unknown name).
QIcon listIcon(std::string_view name);

}  // namespace hv
