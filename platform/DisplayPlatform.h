#pragma once
// Which of Qt's display plug-ins the program runs on. On a Wayland desktop it
// prefers the X server that the desktop runs for X programs (XWayland): there
// the window opens where it was closed, which a Wayland client cannot ask for.

namespace tg {

// To be called before the application object exists. Unless the user chose a
// plug-in (QT_QPA_PLATFORM), an X display, when there is one, comes first and
// Wayland second; with no X display, Qt's own choice stands.
void ChooseDisplayPlatform();

} // namespace tg
