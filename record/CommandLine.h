#pragma once
// The command line of tensiograf and tensiograf-demo. With no options (Qt's
// own window options such as -platform or -session aside) the window opens.
// Otherwise:
//   --help, --version            print and end
//   --list-ports                 print the sources found (a scan) and end
//   --stats FILE... [--from T] [--to T]
//                                print the statistics of a recording's
//                                values over a span and end; several files
//                                or a folder are one recording
//                                (series/RecordingList.h)
//   --review FILE...             the review window alone, on the recording
//                                FILE (a window: see ReviewFile)
//   --record FILE [--force] [--port NAME] [--interval 1..30]
//       [--range 5|50] [--gain 1..10] [--seconds S]
//       [--publish URL [--password-file FILE]] [--cafile FILE]
//                                the logger, with no window (Logger.h); NAME
//                                is LPT1, LPT2, LPT3 or any source's name
//                                (sources/SourceName.h)
// Options left out of a recording come from the window's settings file when
// there is one (read, never written), else from the window's defaults.

#include "record/Logger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

// Whether the arguments ask for anything but the window.
bool WantsCommandLine(int argc, char** argv);
// Whether they ask for the review window alone (--review FILE..., Qt's
// window options aside), and its files: one or several names, files or
// folders, shown as one. Anything wrong with them is the command line's to
// tell (Run).
bool ReviewFile(int argc, char** argv, QList<QByteArray>& files);

// What --stats reads: a recording, and the span of it (both ends
// included) from and to a time given as seconds since the start (as the
// seconds column) or as a time of day with its offset (as the time column).
// Several files, or a folder, are read as one recording in the order of
// their readings; a span's ends are looked for in each.
struct StatsOptions {
    QList<QByteArray> files; // as the system names them (any bytes)
    QByteArray from, to;
    bool hasFrom = false, hasTo = false;
};

struct Parsed {
    enum Kind { Help, Version, ListPorts, Record, Stats, Review, Error } kind = Error;
    QString error;           // for Error: what is wrong
    logger::Options options; // for Record
    StatsOptions stats;      // for Stats
    QByteArray review;       // for Review: the file, as the system names it
    QList<QByteArray> reviews; // and all of them, when there are several
    QStringList warnings;    // things to tell, with the recording going on
};

// The arguments as the system gave them (the program's path first, Qt's
// window options already left out), read against the settings file at
// settingsPath. An option's value is the next argument or follows a '=';
// an argument that starts with "--" is never taken for a value.
Parsed Parse(const QList<QByteArray>& arguments, const QString& settingsPath);

// The statistics of a recording's value column over a span, as --stats
// prints them, one name=value a line:
//   count     the readings that are numbers, which the next four are over
//   min, max  the lowest and highest of them
//   mean, rms their mean and root mean square: the exactly rounded sum
//             (of the values, or of their squares) over count
//   first, last  the times of the span's first and last readings, in
//             seconds since the start, with 3 decimals
//   skipped   the file's lines that are no reading (they did not parse)
//   overloads, invalid  the readings that are overloads (inf, -inf) or
//             invalid (nan): readings, but no numbers
//   unit      the values' unit
// A value there is none of (no readings, no numbers) is left empty. Numbers
// have a '.' in every language and as many digits as read back as the same
// double, no more (2.56, 0.1, 1e+20). Returns 0, or 2 with the reason in
// error: a file that is no recording or cannot be read, a time that is no
// time, a span that ends before it begins, or one whose values come in
// more than one unit. Of several files, those that are no recording or
// cannot be read are told in warnings and the others read; 2 only when
// none is left.
int Stats(const StatsOptions& options, QByteArray& text, QString& error, QStringList* warnings = nullptr);
// A number as --stats prints it.
QByteArray NumberText(double value);

// The help text and the short usage of a program.
QString HelpText(const QString& program, bool simulated);
QString UsageText(const QString& program);

// Runs what the arguments ask for and returns the exit status. Needs no
// display: it makes a QCoreApplication.
int Run(int& argc, char** argv, bool simulated);

} // namespace cli
