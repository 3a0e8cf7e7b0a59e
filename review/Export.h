#pragma once
// Export: the readings between the cursors as a recording of their own
// (the file's header line, then the lines of those readings, each copied
// byte for byte), and the view's pictures written whole or not at all.
//
// Copying lines is long work for a large span: it is prepared on the
// window's thread (which reading's line starts where) and then runs on
// any thread, reading the file with pread through a descriptor of its own,
// so the recording may go on being followed, or be closed, meanwhile.
// A span over several recordings (shown as one) copies the lines of each
// in turn under the first one's header: the reader takes a file whose
// seconds start again as recordings joined one after the other.

#include "review/Trace.h"
#include "series/Recording.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace review {

class LineCopy {
public:
    // The lines of readings [first, last] of recording.
    LineCopy(const series::Recording& recording, std::size_t first, std::size_t last);
    // The lines of each span's readings, one span after the other, under
    // the first one's header: all must have the same columns (the
    // recorder's files do).
    explicit LineCopy(const std::vector<FileSpan>& spans);
    ~LineCopy();
    LineCopy(const LineCopy&) = delete;
    LineCopy& operator=(const LineCopy&) = delete;

    std::size_t Readings() const noexcept;

    // Writes the header and the lines into the file at path, replacing it
    // only once all are there. False, with the reason in Portuguese, when
    // the file cannot be read or written, it no longer holds what the
    // recording read (cut short, or another recording written over it),
    // a line is no longer where it was, or cancel was set.
    bool WriteTo(const QString& path, const std::atomic<bool>* cancel,
                 const std::function<void(double)>& progress, QString* error) const;
    // The same into a buffer (tests, and small spans).
    bool Write(QByteArray& out, const std::atomic<bool>* cancel, const std::function<void(double)>& progress,
               QString* error) const;

private:
    using Sink = std::function<bool(const char*, std::size_t)>;
    // Calls sink with the header, then each reading line; false with why.
    bool Copy(const Sink& sink, const std::atomic<bool>* cancel, const std::function<void(double)>& progress,
              QString& why) const;

    // The lines of one recording.
    struct Source {
        int fd = -1;
        series::Layout layout;
        series::Recording::LineAnchor anchor;
        series::Recording::Fingerprint print; // what the recording read of the file
        std::size_t first = 0, last = 0;
    };
    void Add(const series::Recording& recording, std::size_t first, std::size_t last);
    // Copies a source's lines (its header first when header is set); done
    // counts the lines gone by, of total.
    bool CopySource(const Source& source, bool header, const Sink& sink, const std::atomic<bool>* cancel,
                    const std::function<void(double)>& progress, std::size_t& done, std::size_t total,
                    QString& why) const;

    std::vector<Source> sources_;
};

// Writes bytes into the file at path whole, or leaves it as it was. False
// with the reason.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error);

} // namespace review
