#include "DisplayPlatform.h"

#include <QByteArray>
#include <QtGlobal>

namespace tg {

void ChooseDisplayPlatform() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // Qt tries them in order: should the X server refuse the connection,
    // the program still opens on Wayland.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
}

} // namespace tg
