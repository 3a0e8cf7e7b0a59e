#include "app/Tensiograf.h"

#include "app/MainScope.h"
#include "app/about/About.h"
#include "broker/Address.h"
#include "platform/Application.h"
#include "platform/DisplayPlatform.h"
#include "platform/Signals.h"
#include "platform/StandardFiles.h"
#include "platform/storage/FormStorage.h"
#include "record/CommandLine.h"
#include "review/ReviewWindow.h"

#include <QIcon>
#include <QSessionManager>
#include <cstdio>
#include <exception>

int RunTensiograf(int& argc, char** argv, bool simulated) {
    tg::OpenMissingStandardFiles();        // before Qt opens its first descriptor
    broker::TakePasswordFromEnvironment(); // before any thread or child
    QList<QByteArray> reviewFiles;
    const bool review = cli::ReviewFile(argc, argv, reviewFiles);
    if (!review && cli::WantsCommandLine(argc, argv))
        return cli::Run(argc, argv, simulated);
    tg::ChooseDisplayPlatform();
    TApplication app(argc, argv);
    tg::SetApplicationTitle(QStringLiteral("Tensiograf"));
    // The menu entry is named after the program (tensiograf or
    // tensiograf-demo), and the installed icon theme carries the icon.
    QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tensiograf")));

    if (review) {
        // The review window alone, which goes when it is closed; the end of
        // a session closes it as its "Fechar" does.
        auto* window = new review::TReviewWindow();
        tg::EndOnSignals(window, [window](int) {
            tg::EndMessageBoxes();
            window->close();
        });
        window->show();
        window->OpenFiles(reviewFiles);
        const int code = app.exec();
        tg::StopEndingOnSignals();
        return code;
    }
    TMainScope MainScope;
    TAbout About;
    MainScope.About = &About;

    // Shutdown, log-out, systemctl and Ctrl+C end the program as "Sair" does:
    // the settings are saved and the port is released.
    tg::EndOnSignals(&MainScope, [&MainScope](int) { MainScope.EndSession(); });
    // The desktop's session manager asks first, and may then end the
    // program without another word: the settings are saved when it asks.
    // Nobody may be there to answer a box, so a failure goes to stderr.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &MainScope, [&MainScope](QSessionManager&) {
        try {
            if (MainScope.FormStorage1->Restored())
                MainScope.FormStorage1->SaveFormPlacement();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(tg::ApplicationTitle()), e.what());
        }
    });
    // Whatever ends the event loop, the window closes as it would by hand.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &MainScope, [&MainScope] {
        if (MainScope.isVisible())
            MainScope.close();
    });

    // The port box lists the meters and serial ports found, once the window
    // is up: the scan never holds up the start.
    MainScope.ScanSourcesWhenShown();
    MainScope.show();
    const int code = app.exec();
    tg::StopEndingOnSignals();
    return code;
}
