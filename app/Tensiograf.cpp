#include "app/Tensiograf.h"

#include "app/MainScope.h"
#include "app/about/About.h"
#include "platform/Application.h"

#include <QIcon>

int RunTensiograf(int& argc, char** argv) {
    TApplication app(argc, argv);
    tg::SetApplicationTitle(QStringLiteral("Tensiograf"));
    // The menu entry is named after the program (tensiograf or
    // tensiograf-demo), and the installed icon theme carries the icon.
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tensiograf")));
    TMainScope MainScope;
    TAbout About;
    MainScope.About = &About;
    MainScope.show();
    return app.exec();
}
