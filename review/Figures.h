#pragma once
// The figures between the two cursors of a review, as plain functions over
// a Trace: the time and value at each cursor, their differences, and over
// the readings from A to B (both included) the lowest, highest, mean and
// RMS of the numbers, how many readings there are, and how many times they
// cross a threshold by the level alarm's rule. All of it comes from the
// pyramid's aggregates, not from a pass over the readings. A span of
// readings in more than one unit gets no lowest, highest, mean, RMS or
// crossings: each row says why. Δt is between the two readings' own times.
//
// A cursor sits on a reading: it is kept as that reading's time, so that it
// stays on it while a live trace scrolls. A cursor whose reading is no
// longer held (the live history forgot it) shows nothing, and neither do
// the figures over the span: they would be over other readings.

#include "review/Trace.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <vector>

namespace review {

struct Cursor {
    bool placed = false;
    std::int64_t ms = 0; // the time of the reading it sits on
};

// The reading a cursor sits on, when it is still held: the reading
// nearest its time, within a couple of milliseconds (a live trace's older
// readings come back from the recording's file, whose times may differ from
// the display's by a rounding).
bool CursorReading(const Trace& trace, const Cursor& cursor, std::size_t& index) noexcept;

// The threshold and which crossings count, as the alarm's "Subida" and
// "Descida" choose them (or both).
struct Threshold {
    double value = std::numeric_limits<double>::quiet_NaN(); // NaN: none set
    series::Crossing which = series::Crossing::Up;
};

struct Figures {
    bool placedA = false, placedB = false;
    bool haveA = false, haveB = false; // the cursor sits on a reading held
    std::size_t a = 0, b = 0;          // their readings
    std::int64_t msA = 0, msB = 0;
    double valueA = 0, valueB = 0;
    series::WallTime wallA, wallB;
    QString unitA, unitB;
    // Over the readings from the earlier cursor to the later, both
    // included (and any taken in the same millisecond as either).
    bool span = false;
    series::Statistics stats;
    std::size_t crossings = 0;
    bool crossingsCounted = false; // a threshold was set
    QStringList units;             // the span's units, each once
};

Figures Measure(const Trace& trace, const Cursor& a, const Cursor& b, const Threshold& threshold);

// The figures as the window shows them and as they are copied: a name and
// its text, in the user's language and with the user's decimal separator.
struct FigureRow {
    QString name;
    QString value;
};
std::vector<FigureRow> FigureRows(const Figures& f, const Threshold& threshold, QChar separator);
// The rows as text, one "name<tab>value" a line.
QString FiguresText(const std::vector<FigureRow>& rows);

// What a direction of crossing is called.
QString CrossingName(series::Crossing which);

} // namespace review
