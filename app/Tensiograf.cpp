#include "app/Tensiograf.h"

#include "app/MainScope.h"
#include "app/about/About.h"
#include "platform/Application.h"

int RunTensiograf(int& argc, char** argv) {
    TApplication app(argc, argv);
    tg::SetApplicationTitle(QStringLiteral("Tensiograf"));
    TMainScope MainScope;
    TAbout About;
    MainScope.About = &About;
    MainScope.show();
    return app.exec();
}
