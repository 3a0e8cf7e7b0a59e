#pragma once
// Export: the readings between the cursors as a recording of their own
// (the file's header line, then the lines of those readings, each copied
// byte for byte), and the view's pictures written whole or not at all.
//
// Copying lines is long work for a large span: it is prepared on the
// window's thread (which reading's line starts where) and then runs on
// any thread, reading the file with pread through a descriptor of its own,
// so the recording may go on being followed, or be closed, meanwhile.

#include "series/Recording.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace review {

class LineCopy {
public:
    // The lines of readings [first, last] of recording.
    LineCopy(const series::Recording& recording, std::size_t first, std::size_t last);
    ~LineCopy();
    LineCopy(const LineCopy&) = delete;
    LineCopy& operator=(const LineCopy&) = delete;

    std::size_t Readings() const noexcept { return last_ - first_ + 1; }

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
    // Calls sink with the header, then each reading line; false with why.
    bool Copy(const std::function<bool(const char*, std::size_t)>& sink, const std::atomic<bool>* cancel,
              const std::function<void(double)>& progress, QString& why) const;

    int fd_ = -1;
    series::Layout layout_;
    series::Recording::LineAnchor anchor_;
    series::Recording::Fingerprint print_; // what the recording read of the file
    std::size_t first_, last_;
};

// Writes bytes into the file at path whole, or leaves it as it was. False
// with the reason.
bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error);

} // namespace review
