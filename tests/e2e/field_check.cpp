// The voltage field shows every reading whole. The main window, on a real
// display server in the user's language and scale, watches a source fed by
// hand with readings of every length and sign, in every unit a meter can
// give, and also shows the parallel port's texts of both ranges; each text
// it shows is compared, pixel for pixel, with the same text in a field of
// the same font that is wide enough: a text cut at either end (the field
// scrolled to its end) differs.
//
// Usage: field_check (QT_QPA_PLATFORM, QT_SCALE_FACTOR and LANG from the
// environment). Exits 0 when every text was whole, 1 when one was not (each
// named on standard error), 2 when it could not check.

#include "app/MainScope.h"
#include "app/SourceOpener.h"
#include "measure/Measurement.h"
#include "parport/PortIO.h"
#include "parport/SimulatedFrontEnd.h"
#include "platform/Application.h"
#include "platform/controls/Buttons.h"
#include "platform/controls/ComboBox.h"
#include "scope/Scope.h"
#include "sources/Source.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

class FedSource final : public TSource {
public:
    FedSource() : TSource(sources::SourceKind::SerialLine, "/dev/null") {}
    void Give(double value, int digits, const char* unit) {
        sources::Reading r;
        r.value = value;
        r.digits = digits;
        sources::SetText(r.unit, unit);
        r.sequence = ++sequence_;
        r.arrivedNs = sources::MonotonicNs();
        State()->Publish(r);
    }
    void Close() noexcept override {}

private:
    std::uint64_t sequence_ = 0;
};

bool IsText(QRgb p) {
    // The field's text is red on black; its edges are darker reds.
    return qRed(p) > 60 && qGreen(p) < qRed(p) / 2 && qBlue(p) < qRed(p) / 2;
}

// Whether the field shows its text as a field wide enough shows it.
bool Whole(QLineEdit* field, QLineEdit* wide, QString& why) {
    wide->setFont(field->font());
    wide->setText(field->text());
    wide->setCursorPosition(0);
    const QImage narrow = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage reference = wide->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = narrow.devicePixelRatio();
    // The columns inside the narrow field's frame.
    const int inner = int(std::floor((field->width() - 2) * dpr));
    for (int y = 0; y < narrow.height() && y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const bool text = IsText(reference.pixel(x, y));
            if (x >= inner) {
                if (text) {
                    why = QStringLiteral("the text reaches column %1 of %2").arg(x).arg(inner);
                    return false;
                }
                continue;
            }
            if (text != IsText(narrow.pixel(x, y))) {
                why =
                    QStringLiteral("it is drawn elsewhere than in a wide field (pixel %1,%2)").arg(x).arg(y);
                return false;
            }
        }
    }
    return true;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    tg::SimulatedFrontEnd frontEnd;
    tg::SetPortBackend(&frontEnd);
    TApplication app(argc, argv);
    int failures = 0, checked = 0;
    {
        TMainScope window;
        FedSource* fed = nullptr;
        window.SourceOpener->setOpenFunction([&fed](const std::string&) {
            auto source = std::make_unique<FedSource>();
            fed = source.get();
            return sources::OpenResult{std::move(source), {}};
        });
        window.show();
        if (!WaitFor([&] { return window.isVisible() && window.Display->isVisible(); }, 20000)) {
            std::fprintf(stderr, "field_check: the window was not shown\n");
            return 2;
        }
        QLineEdit wide(&window);
        wide.setGeometry(0, 0, 600, window.Display->height());
        wide.setPalette(window.Display->palette());
        wide.lower();
        wide.show();
        QSet<QString> seen;
        const auto check = [&](const QString& what) {
            const QString text = window.Display->text();
            if (seen.contains(text + window.Display->font().toString()))
                return;
            seen.insert(text + window.Display->font().toString());
            ++checked;
            QString why;
            if (!Whole(window.Display, &wide, why)) {
                ++failures;
                std::fprintf(stderr, "field_check: \"%s\" (%s) is not shown whole: %s\n", qPrintable(text),
                             qPrintable(what), qPrintable(why));
            }
        };

        // The parallel port's texts, on both ranges, as the ticks show them.
        for (bool high : {false, true}) {
            (high ? window.Radio50 : window.Radio5)->setChecked(true);
            window.Radio5Click(&window);
            for (int b = 0; b < 256; ++b) {
                window.Display->setText(
                    measure::VoltageText(std::uint8_t(b), window.TextFactor, window.DecimalSeparator()));
                check(QStringLiteral("the port's byte %1").arg(b));
            }
        }

        // Narrowed no more than it must be: the widest of them (111,00V)
        // fills most of the field.
        {
            window.Display->setText(measure::VoltageText(255, window.TextFactor, window.DecimalSeparator()));
            const QImage shown = window.Display->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int first = shown.width(), last = -1;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (IsText(shown.pixel(x, y))) {
                        first = std::min(first, x);
                        last = std::max(last, x);
                    }
            const double inner = (window.Display->width() - 6) * shown.devicePixelRatio();
            if (last - first + 1 < 0.8 * inner) {
                ++failures;
                std::fprintf(stderr,
                             "field_check: \"%s\" takes %d of %.0f columns: the font is narrowed more than "
                             "it must be\n",
                             qPrintable(window.Display->text()), last - first + 1, inner);
            }
        }

        // Another source, through the window's own ticks.
        window.ComboParalela->setText(QStringLiteral("/dev/null"));
        window.ComboParalelaChange(&window);
        if (!WaitFor([&] { return fed && window.Source(); }, 20000)) {
            std::fprintf(stderr, "field_check: the source was not held\n");
            return 2;
        }
        const char* const units[] = {"V",   "A",      "\u03a9", "F",    "K",     "\u00b0C", "\u00b0F",
                                     "Hz",  "%",      "",       "s",    "S",     "dBm",     "dBV",
                                     "dB",  "RPM",    "VA",     "W",    "Wh",    "m/s",     "hPa",
                                     "%rF", "\u00b0", "H",      "g",    "ct",    "oz",      "oz t",
                                     "lb",  "dwt",    "gr",     "tael", "momme", "tola",    "pcs"};
        const double inf = std::numeric_limits<double>::infinity();
        for (const char* unit : units) {
            for (int e = -13; e <= 16; ++e) {
                for (double sign : {1.0, -1.0}) {
                    for (int digits : {0, 3, 6, 9}) {
                        fed->Give(sign * 8.88888888 * std::pow(10.0, e), digits, unit);
                        window.Scope1->SweepStep();
                        check(QStringLiteral("%1e%2 %3, %4 decimals")
                                  .arg(sign * 8.89)
                                  .arg(e)
                                  .arg(unit)
                                  .arg(digits));
                    }
                }
            }
            for (double v : {inf, -inf, std::nan(""), 0.0}) {
                fed->Give(v, 2, unit);
                window.Scope1->SweepStep();
                check(QStringLiteral("%1 %2").arg(v).arg(unit));
            }
        }
        window.close();
    }
    tg::SetPortBackend(nullptr);
    std::fprintf(stderr, "field_check: %d texts checked, %d not whole\n", checked, failures);
    if (checked < 500)
        return 2;
    return failures == 0 ? 0 : 1;
}
