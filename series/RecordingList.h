#pragma once
// Several recordings taken as one: the files that a list of names (files
// and folders) stands for, in the order of their readings' own times.
//
// A folder stands for every file under it, sub-folders included (a
// recording named by date, %Y/%m/bench1-%Y%m%d.csv, makes them), names
// that start with '.' left out; what is no regular file is named in the
// problems. A file whose first line is no recording's
// header, or that cannot be read, is named in the problems and left out;
// the others are still taken. The order is that of each file's first
// reading, by its time column (an instant, whatever its UTC offset); files
// with no reading in their first lines come last, in name order, and so do
// files whose first readings were taken at the same instant.
//
// Only a file's header and first lines are read here.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace series {

struct RecordingFiles {
    std::vector<QByteArray> files; // as the system names them
    QStringList problems;          // in Portuguese, one per name left out
};

RecordingFiles FindRecordings(const QList<QByteArray>& names);

// Whether the names stand for more than one file at once: several names,
// or a folder.
bool ManyRecordings(const QList<QByteArray>& names);

} // namespace series
