#pragma once
// A recording's file name with date fields, for a file per day or per hour:
// "bancada1-%Y-%m-%d.csv", "%Y/%m/bancada1-%Y%m%d-%H.csv". The fields are
// those that give digits and nothing else, so that a field never makes a
// '/', a space or a name that depends on the language:
//
//   %Y  the year (2026)           %G  the ISO 8601 week's year
//   %y  the year's last 2 digits  %V  the ISO 8601 week, 01..53
//   %m  the month, 01..12         %u  the weekday, 1 (Monday)..7
//   %d  the day, 01..31           %H  the hour, 00..23
//   %j  the day of the year       %M  the minute, 00..59
//   %F  %Y-%m-%d                  %%  a '%'
//
// Any other '%' is refused. The name is that of the local time of a
// reading (TZ, daylight saving included). A name without fields is a plain
// file name, taken as it is.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace record {

class FileNamePattern {
public:
    // Takes name (its bytes as the system names files); false with the
    // reason, in the user's words, when a field is not one of the above.
    bool Parse(const QByteArray& name, QString* error = nullptr);

    bool HasFields() const noexcept { return fields_; }
    const QByteArray& Text() const noexcept { return text_; }

    // The file name for the local time of a second since 1970.
    QByteArray NameAt(std::int64_t second) const;

private:
    QByteArray text_;
    bool fields_ = false;
};

// name with ".n" before its last extension, for a file that must not be
// written over: "a/b-2026.csv" and 1 give "a/b-2026.1.csv"; "a/b" gives "a/b.1".
QByteArray NumberedName(const QByteArray& name, int n);

} // namespace record
