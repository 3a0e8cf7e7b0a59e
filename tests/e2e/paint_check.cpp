// The main window on the simulated front end, shown on a real desktop in one
// of the looks users give it, runs a few hundred display ticks and then
// compares what the screen shows with what Qt paints, pixel for pixel: the
// controls the display changes (the scope, the LEDs, the voltage field, the
// alarm count, the switch) as Qt paints them now (QWidget::grab), and the
// rest of the window as it was before the display ran. (Qt does not paint a
// control again for a change of state its colours do not show, so a control
// painted before the window became active may rightly show a look that a
// fresh paint would not.) The screenshots come from outside (the test script
// takes them of the whole screen), since only the display server knows what
// reached the screen.
//
// Usage: paint_check DIR [--translucent] [--inactive] [--cover] [--second-screen] [--ticks N]
//   --translucent    the window has an alpha channel (WA_TranslucentBackground)
//   --inactive       inactive colours differ from the active ones; the ticks
//                    run with the window active, and go on once another
//                    window of the program has been made active
//   --cover          a window of the program lies over part of the main
//                    window, and the main window lies partly off the screen
//   --second-screen  the ticks run on the first screen and go on once the
//                    window has been moved to the second one, whose device
//                    pixel ratio differs
// After --inactive and --second-screen Qt has painted the whole window again,
// so all of it is compared with Qt's paint.
// Protocol, all in DIR: the program writes "ready0" once the window is
// shown and settled, and the script answers with "shot0" holding
//   PNG X Y [CX CY CW CH]
// (a screenshot, where the window's client area starts on it, and the
// covering window's place on it, all in device pixels). After the ticks the
// program writes render.png (its own paint, in device pixels) and "ready",
// and the script answers with "shot" likewise. The program then writes
// "result" and exits with 0 when the visible pixels match, 1 when they
// differ, 2 when it could not check.

#include "app/MainScope.h"
#include "app/Tensiograf.h"
#include "parport/PortIO.h"
#include "parport/SimulatedFrontEnd.h"
#include "platform/Application.h"
#include "platform/DisplayPlatform.h"
#include "led/ALed.h"
#include "platform/controls/Label.h"
#include "platform/controls/RxSwitch.h"
#include "scope/Scope.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

struct Options {
    QString dir;
    bool translucent = false;
    bool inactive = false;
    bool cover = false;
    bool secondScreen = false;
    int ticks = 300;
};

// Runs the event loop until done() or the deadline; false on the deadline.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

// A screenshot of the script's, with where the window and the covering
// window lie on it.
struct Shot {
    QImage screen;
    QPoint at;
    QRect covered;
};

// Announces `ready` and waits for the script's screenshot in `name`.
bool TakeShot(const QString& dir, const char* ready, const char* name, Shot& shot, QString& error) {
    WriteFile(dir + '/' + ready, "\n");
    QStringList words;
    WaitFor(
        [&] {
            QFile f(dir + '/' + name);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            words = QString::fromUtf8(f.readAll()).split(QRegularExpression(QStringLiteral("\\s+")),
                                                          Qt::SkipEmptyParts);
            return words.size() >= 3;
        },
        120000);
    if (words.size() < 3) {
        error = QStringLiteral("no screenshot came");
        return false;
    }
    shot.screen = QImage(words[0]);
    if (shot.screen.isNull()) {
        error = QStringLiteral("cannot read the screenshot ") + words[0];
        return false;
    }
    shot.screen = shot.screen.convertToFormat(QImage::Format_RGB32);
    shot.at = QPoint(words[1].toInt(), words[2].toInt());
    if (words.size() >= 7)
        shot.covered = QRect(words[3].toInt(), words[4].toInt(), words[5].toInt(), words[6].toInt());
    return true;
}

int Finish(const Options& o, int status, const QString& text) {
    std::fprintf(status == 0 ? stdout : stderr, "%s\n", qPrintable(text));
    WriteFile(o.dir + "/result", text.toUtf8() + '\n');
    return status;
}

// Inactive colours that differ from the active ones in every role a control
// of the window paints with.
QPalette InactiveDiffers(QPalette p) {
    const QPalette::ColorRole roles[] = {QPalette::Window, QPalette::WindowText, QPalette::Base,
                                         QPalette::Text,   QPalette::Button,     QPalette::ButtonText,
                                         QPalette::Light,  QPalette::Dark,       QPalette::Mid,
                                         QPalette::Shadow, QPalette::Highlight,  QPalette::Midlight};
    for (QPalette::ColorRole role : roles) {
        const QColor c = p.color(QPalette::Active, role);
        p.setColor(QPalette::Inactive, role, QColor(255 - c.red(), c.green() ^ 0x40, c.blue() / 2 + 64));
    }
    return p;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--translucent"))
            o.translucent = true;
        else if (!std::strcmp(a, "--inactive"))
            o.inactive = true;
        else if (!std::strcmp(a, "--cover"))
            o.cover = true;
        else if (!std::strcmp(a, "--second-screen"))
            o.secondScreen = true;
        else if (!std::strcmp(a, "--ticks") && i + 1 < argc)
            o.ticks = std::atoi(argv[++i]);
        else if (a[0] != '-' && o.dir.isEmpty())
            o.dir = QString::fromLocal8Bit(a);
    }
    if (o.dir.isEmpty() || o.ticks <= 0) {
        std::fprintf(stderr, "usage: paint_check DIR [--translucent] [--inactive] [--cover] [--second-screen] "
                             "[--ticks N]\n");
        return 2;
    }

    static tg::SimulatedFrontEnd frontEnd;
    tg::SetPortBackend(&frontEnd);
    tg::ChooseDisplayPlatform();
    TApplication app(argc, argv);
    tg::SetApplicationTitle(QStringLiteral("Tensiograf"));
    if (o.inactive)
        QApplication::setPalette(InactiveDiffers(QApplication::palette()));

    TMainScope window;
    if (o.translucent)
        window.setAttribute(Qt::WA_TranslucentBackground);
    window.show();
    if (!WaitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 30000))
        return Finish(o, 2, QStringLiteral("the window was not shown"));

    QWidget other;
    if (o.cover) {
        // Partly off the screen's left edge, under a window of the program
        // that covers part of the scope and of the voltage field.
        const QRect screen = window.screen()->geometry();
        window.move(screen.left() - 120, window.y());
        other.setWindowTitle(QStringLiteral("Cobertura"));
        other.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
        other.setAutoFillBackground(true);
        QPalette p = other.palette();
        p.setColor(QPalette::Window, QColor(255, 0, 255));
        other.setPalette(p);
        other.setGeometry(QRect(window.mapToGlobal(QPoint(180, 120)), QSize(140, 120)));
        other.show();
    }

    Shot before;
    QString error;
    if (!TakeShot(o.dir, "ready0", "shot0", before, error))
        return Finish(o, 2, error);

    // Ticks, each run stopped from inside its last tick: nothing after it is
    // painted for it.
    int ticks = 0, until = 0;
    const TNotifyEvent handler = window.Scope1->OnUpdate;
    window.Scope1->OnUpdate = [&](QObject* sender) {
        handler(sender);
        if (++ticks == until)
            window.Scope1->setActive(false);
    };
    window.Scope1->setInterval(1);
    auto run = [&](int n) {
        until = ticks + n;
        if (!window.RxSwitch1->StateOn())
            window.RxSwitch1->setStateOn(true);
        else
            window.Scope1->setActive(true);
        return WaitFor([&] { return ticks >= until; }, 600000);
    };
    // Enough ticks for the signal to show each of its readings once (its
    // period is 6.4 s) before the change of state.
    const int firstRun = o.inactive || o.secondScreen ? std::max(o.ticks, 700) : o.ticks;
    if (!run(firstRun))
        return Finish(o, 2, QStringLiteral("only %1 ticks ran").arg(ticks));

    if (o.inactive) {
        other.setWindowTitle(QStringLiteral("Outra"));
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        other.windowHandle()->requestActivate();
        if (!WaitFor([&] { return other.isActiveWindow() && !window.isActiveWindow(); }, 10000)) {
            // A bare X server has nobody to hand the focus over; the
            // program's own notion of the active window is what paints.
            QApplication::setActiveWindow(&other);
        }
        if (window.isActiveWindow())
            return Finish(o, 2, QStringLiteral("the main window stayed active"));
    }
    if (o.secondScreen) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.size() < 2)
            return Finish(o, 2, QStringLiteral("there is no second screen"));
        QScreen* second = screens[1];
        const qreal was = window.devicePixelRatioF();
        window.move(second->geometry().topLeft() + QPoint(40, 40));
        if (!WaitFor([&] { return window.screen() == second && window.devicePixelRatioF() != was; }, 20000))
            return Finish(o, 2, QStringLiteral("the window did not reach the second screen"));
    }
    if ((o.inactive || o.secondScreen) && !run(o.ticks))
        return Finish(o, 2, QStringLiteral("only %1 ticks ran").arg(ticks));
    if (o.inactive && window.isActiveWindow())
        return Finish(o, 2, QStringLiteral("the main window became active during the ticks"));

    const QImage render = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!render.save(o.dir + "/render.png"))
        return Finish(o, 2, QStringLiteral("cannot write render.png"));
    Shot after;
    if (!TakeShot(o.dir, "ready", "shot", after, error))
        return Finish(o, 2, error);
    const bool whole = o.inactive || o.secondScreen;
    if (after.at != before.at && !o.secondScreen)
        return Finish(o, 2, QStringLiteral("the window moved during the ticks"));

    // Where the controls the display changes lie, in device pixels of the
    // window.
    const qreal dpr = render.devicePixelRatio();
    std::vector<QRect> changing;
    for (QWidget* w : std::initializer_list<QWidget*>{window.Scope1, window.Led1, window.Led2, window.LedAlarme,
                                                      window.LedComm, window.Display, window.labelAlarme,
                                                      window.RxSwitch1}) {
        const QRectF r(QPointF(w->mapTo(&window, QPoint(0, 0))), QSizeF(w->size()));
        changing.push_back(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect());
    }
    auto changes = [&](QPoint p) {
        for (const QRect& r : changing)
            if (r.contains(p))
                return true;
        return false;
    };

    // Every pixel of the window on the screen and under no other window.
    // An alpha surface reaches the screen composed over black, the X
    // server's and the compositor's empty background here.
    long long compared = 0, differ = 0;
    QString first;
    QImage diff(render.size(), QImage::Format_RGB32);
    diff.fill(qRgb(0, 0, 0));
    for (int y = 0; y < render.height(); ++y) {
        for (int x = 0; x < render.width(); ++x) {
            const QPoint s = after.at + QPoint(x, y);
            if (!after.screen.rect().contains(s) || after.covered.contains(s))
                continue;
            ++compared;
            const bool changed = whole || changes(QPoint(x, y));
            // premultiplied: composed over black
            const QRgb want = changed ? render.pixel(x, y) : before.screen.pixel(s);
            const QRgb got = after.screen.pixel(s);
            if (qRed(want) == qRed(got) && qGreen(want) == qGreen(got) && qBlue(want) == qBlue(got))
                continue;
            diff.setPixel(x, y, changed ? qRgb(255, 255, 255) : qRgb(255, 0, 0));
            if (differ++ == 0)
                first = QStringLiteral("first at (%1,%2) of the window: screen %3, %4 %5")
                            .arg(x)
                            .arg(y)
                            .arg(QColor(got).name(), changed ? QStringLiteral("Qt paints") : QStringLiteral("before the ticks"),
                                 QColor(qUnpremultiply(want)).name());
        }
    }
    if (compared == 0)
        return Finish(o, 2, QStringLiteral("no pixel of the window is on the screen"));
    if (differ) {
        diff.save(o.dir + "/diff.png");
        return Finish(o, 1, QStringLiteral("%1 of %2 visible pixels differ; %3").arg(differ).arg(compared).arg(first));
    }
    window.close();
    tg::SetPortBackend(nullptr);
    return Finish(o, 0, QStringLiteral("%1 visible pixels as Qt paints them").arg(compared));
}
