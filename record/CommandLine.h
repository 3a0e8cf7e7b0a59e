#pragma once
// The command line of tensiograf and tensiograf-demo. With no options (Qt's
// own window options such as -platform or -session aside) the window opens.
// Otherwise:
//   --help, --version            print and end
//   --list-ports                 print the sources found (a scan) and end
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

struct Parsed {
    enum Kind { Help, Version, ListPorts, Record, Error } kind = Error;
    QString error;           // for Error: what is wrong
    logger::Options options; // for Record
    QStringList warnings;    // things to tell, with the recording going on
};

// The arguments as the system gave them (the program's path first, Qt's
// window options already left out), read against the settings file at
// settingsPath. An option's value is the next argument or follows a '=';
// an argument that starts with "--" is never taken for a value.
Parsed Parse(const QList<QByteArray>& arguments, const QString& settingsPath);

// The help text and the short usage of a program.
QString HelpText(const QString& program, bool simulated);
QString UsageText(const QString& program);

// Runs what the arguments ask for and returns the exit status. Needs no
// display: it makes a QCoreApplication.
int Run(int& argc, char** argv, bool simulated);

} // namespace cli
