// The floor for the whole program's cost: the plainest Qt Widgets strip chart
// there is. A 587 x 478 window with a 473 x 200 picture at 48, 8; every 10 ms
// a precise timer scrolls the picture one pixel to the left, draws one new
// column and repaints the picture at once. Nothing else: no other controls,
// no text, no port. bench/program_cost.sh runs it beside tensiograf-demo.
//
// Usage: bare_strip_chart [SECONDS]   (runs until closed when not given)

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 473;
constexpr int kHeight = 200;

class StripChart : public QWidget {
public:
    explicit StripChart(QWidget* parent) : QWidget(parent), picture_(kWidth, kHeight, QImage::Format_RGB32) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(48, 8, kWidth, kHeight);
        picture_.fill(qRgb(0, 0, 0));
    }

    void Tick() {
        // Scroll one pixel to the left, then the new column: background, a
        // grid row every 10 pixels, a grid column every 10 ticks, the trace.
        const qsizetype bpl = picture_.bytesPerLine();
        uchar* bits = picture_.bits();
        for (int y = 0; y < kHeight; ++y)
            std::memmove(bits + y * bpl, bits + y * bpl + 4, (kWidth - 1) * 4);
        const QRgb grid = qRgb(0, 128, 0);
        const bool gridColumn = ++tick_ % 10 == 0;
        const int trace = int(100 - 90 * std::sin(tick_ * 0.02));
        for (int y = 0; y < kHeight; ++y) {
            QRgb c = gridColumn || y % 10 == 8 ? grid : qRgb(0, 0, 0);
            if (y == trace)
                c = qRgb(0, 255, 0);
            reinterpret_cast<QRgb*>(bits + y * bpl)[kWidth - 1] = c;
        }
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
    long tick_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare strip chart"));
    window.resize(587, 478);
    StripChart chart(&window);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &chart, &StripChart::Tick);
    timer.start(10);
    if (argc > 1)
        QTimer::singleShot(int(std::atof(argv[1]) * 1000), &app, &QApplication::quit);
    window.show();
    return app.exec();
}
