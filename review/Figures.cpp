/*
 * Works out what two cursors mark on a trace and puts it into words. Measure finds the reading
 * under each cursor, then takes statistics, units and threshold crossings over the span between
 * them; FigureRows turns the result into named rows, and FiguresText joins those into plain text.
 * Nothing is kept between calls: flags in Figures say which of its fields hold something.
 * FigureRows must get the threshold that Measure was given, since it prints that value beside the
 * count.
 */
#include "review/Figures.h"

#include "review/Axis.h"

#include <cmath>
#include <cstdlib>

namespace review {
namespace {

// How far a cursor's reading may have moved: the display's and the file's
// times of one reading differ by a rounding of the clock.
constexpr std::int64_t kSnapMs = 2;

// kNone stands for a figure that cannot be given, such as that of a cursor not placed; kGone for a
// cursor that is placed but has no reading close enough to it.
const QString kNone = QStringLiteral("—");
const QString kGone = QStringLiteral("fora do histórico");

// Zero takes the plural form, though the callers here leave zero counts out. The words are read as
// UTF-8 for their accents.
QString Plural(std::size_t n, const char* one, const char* many) {
    return n == 1 ? QStringLiteral("1 %1").arg(QString::fromUtf8(one))
                  : QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(many));
}

} // namespace

// Takes the nearest reading and accepts it only within kSnapMs: a cursor at 5000 matches a reading
// at 5002 but not one at 5003. On false, index is left as it was.
bool CursorReading(const Trace& trace, const Cursor& cursor, std::size_t& index) noexcept {
    if (!cursor.placed || trace.Empty())
        return false;
    const std::size_t i = trace.Nearest(double(cursor.ms));
    if (std::llabs(trace.TimeMs(i) - cursor.ms) > kSnapMs)
        return false;
    index = i;
    return true;
}

Figures Measure(const Trace& trace, const Cursor& a, const Cursor& b, const Threshold& threshold) {
    Figures f;
    f.placedA = a.placed;
    f.placedB = b.placed;
    f.haveA = CursorReading(trace, a, f.a);
    f.haveB = CursorReading(trace, b, f.b);
    if (f.haveA) {
        f.msA = trace.TimeMs(f.a);
        f.valueA = trace.Value(f.a);
        f.wallA = trace.LineWall(f.a);
        f.unitA = trace.Unit(f.a);
    }
    if (f.haveB) {
        f.msB = trace.TimeMs(f.b);
        f.valueB = trace.Value(f.b);
        f.wallB = trace.LineWall(f.b);
        f.unitB = trace.Unit(f.b);
    }
    if (f.haveA && f.haveB) {
        // Both ends included, with any reading of the same millisecond.
        const std::size_t lo = std::min(f.a, f.b), hi = std::max(f.a, f.b);
        // Going from index to time and back widens the span to whole milliseconds. With readings
        // at 100, 200, 200 and 300 and cursors on the second 200 and on 300, first is 1 and end is
        // 4, so three readings count. The cursors may be in either order.
        const std::size_t first = trace.LowerBound(trace.TimeMs(lo));
        const std::size_t end = trace.UpperBound(trace.TimeMs(hi));
        f.span = true;
        f.stats = trace.Stats(first, end);
        f.units = trace.Units(first, end);
        // Crossings of one threshold mean nothing over values in different units.
        if (!std::isnan(threshold.value) && f.units.size() <= 1) {
            f.crossings = trace.Crossings(first, end, threshold.value, threshold.which);
            // Tells a count of zero from no count at all, which is what a NaN threshold or mixed
            // units give.
            f.crossingsCounted = true;
        }
    }
    return f;
}

QString CrossingName(series::Crossing which) {
    switch (which) {
    case series::Crossing::Up:
        return QStringLiteral("subida");
    case series::Crossing::Down:
        return QStringLiteral("descida");
    case series::Crossing::Both:
        break;
    }
    return QStringLiteral("subida e descida");
}

// Every call gives the same twelve rows in the same order, whatever is missing; a figure that
// cannot be given changes the text of its row, not the number of rows.
std::vector<FigureRow> FigureRows(const Figures& f, const Threshold& threshold, QChar separator) {
    std::vector<FigureRow> rows;
    auto cursorRows = [&](const char* name, bool placed, bool have, const series::WallTime& wall,
                          double value, const QString& unit) {
        const QString n = QString::fromUtf8(name);
        if (!have) {
            const QString why = placed ? kGone : kNone;
            rows.push_back({QStringLiteral("Hora em %1").arg(n), why});
            rows.push_back({QStringLiteral("Valor em %1").arg(n), why});
            return;
        }
        rows.push_back({QStringLiteral("Hora em %1").arg(n), WallText(wall, separator)});
        rows.push_back({QStringLiteral("Valor em %1").arg(n), ValueText(value, unit, separator)});
    };
    cursorRows("A", f.placedA, f.haveA, f.wallA, f.valueA, f.unitA);
    cursorRows("B", f.placedB, f.haveB, f.wallB, f.valueB, f.unitB);

    const bool both = f.haveA && f.haveB;
    // Between the readings' own times: across joined recordings the time
    // line has a gap of its own making between them.
    rows.push_back(
        {QStringLiteral("Δt"), both ? SecondsText(f.wallB.utcMs - f.wallA.utcMs, separator) : kNone});
    // B minus A, as for Δt, so both turn negative when B is the lower or the earlier one. Values
    // in different units are not subtracted.
    rows.push_back({QStringLiteral("Δv"),
                    both && f.unitA == f.unitB ? DeltaText(f.valueA, f.valueB, f.unitA, separator) : kNone});

    const series::Statistics& s = f.stats;
    const bool oneUnit = f.units.size() <= 1;
    // The first unit speaks for the whole span only when oneUnit holds; the rows below show the
    // mixed text otherwise.
    const QString unit = f.units.isEmpty() ? QString() : f.units.front();
    const QString mixed = QStringLiteral("unidades diferentes (%1)").arg(f.units.join(QStringLiteral(", ")));
    auto stat = [&](const char* name, double v) {
        QString text;
        // A span may hold readings and still have a count of 0; the statistics then show a dash
        // while the row of readings keeps its number.
        if (!f.span || s.count == 0 || std::isnan(v))
            text = kNone;
        else if (!oneUnit)
            text = mixed;
        else
            text = ValueText(v, unit, separator);
        rows.push_back({QString::fromUtf8(name), text});
    };
    stat("Mínimo", s.min);
    stat("Máximo", s.max);
    stat("Média", s.mean);
    stat("RMS", s.rms);

    QString readings = kNone;
    if (f.span) {
        // Overloads and invalid readings are named only when there are some, as in 12 (1
        // sobrecarga, 2 inválidas).
        readings = QString::number(s.readings);
        QStringList notes;
        if (s.overloads)
            notes << Plural(s.overloads, "sobrecarga", "sobrecargas");
        if (s.invalid)
            notes << Plural(s.invalid, "inválida", "inválidas");
        if (!notes.isEmpty())
            readings += QStringLiteral(" (%1)").arg(notes.join(QStringLiteral(", ")));
    }
    rows.push_back({QStringLiteral("Leituras"), readings});

    QString crossings = kNone;
    // Tested first because Measure leaves crossingsCounted false for mixed units too; without this
    // branch the row would show a dash and hide the cause. A NaN threshold keeps the dash.
    if (f.span && !oneUnit && !std::isnan(threshold.value))
        crossings = mixed;
    else if (f.span && f.crossingsCounted)
        crossings = QStringLiteral("%1 (limiar %2, %3)")
                        .arg(f.crossings)
                        .arg(ValueText(threshold.value, unit, separator), CrossingName(threshold.which));
    rows.push_back({QStringLiteral("Cruzamentos"), crossings});
    return rows;
}

// One row to a line, name and value parted by a tab, with a newline after the last row too. No
// rows give an empty text.
QString FiguresText(const std::vector<FigureRow>& rows) {
    QString text;
    for (const FigureRow& r : rows)
        text += r.name + QChar(u'\t') + r.value + QChar(u'\n');
    return text;
}

} // namespace review
