/*
 * Copies the lines of chosen readings out of recordings, byte for byte, into a file or a buffer.
 * Building a LineCopy takes what it needs from each recording: a duplicate descriptor, the column
 * layout, a fingerprint and a starting offset; the copy itself then works from these alone. Write
 * and WriteTo differ in the sink they hand to Copy, which compares the columns and then runs
 * CopySource on each source in turn. A sink that returns false, a failed read or a cancel ends the
 * whole copy, and one string carries the reason back.
 */
#include "review/Export.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace review {
namespace {

// Bytes read at a time. CopySource also reads the header into a buffer of this size, so it must
// not be smaller than kMaxHeader.
constexpr std::size_t kChunk = std::size_t(1) << 20;
// A header ends within a line's bound (the reader's own limit).
constexpr std::size_t kMaxHeader = series::kMaxLineBytes + 1;

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads up to n bytes at offset; -1 with errno on failure.
ssize_t ReadAt(int fd, char* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        // pread leaves the file position alone. A duplicated descriptor shares that position with
        // the recording's own, so a plain read here would move it under the recording.
        const ssize_t got = ::pread(fd, buf, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

} // namespace

LineCopy::LineCopy(const series::Recording& recording, std::size_t first, std::size_t last) {
    Add(recording, first, last);
}

LineCopy::LineCopy(const std::vector<FileSpan>& spans) {
    for (const FileSpan& s : spans)
        Add(*s.recording, s.first, s.last);
}

void LineCopy::Add(const series::Recording& recording, std::size_t first, std::size_t last) {
    Source s;
    s.layout = recording.Columns();
    s.anchor = recording.AnchorBefore(first);
    s.print = recording.Print();
    s.first = first;
    s.last = last;
    // A recording with no open file leaves fd at -1; CopySource reports that when the copy runs,
    // since a constructor has no way to return a reason.
    if (recording.File() >= 0)
        s.fd = ::fcntl(recording.File(), F_DUPFD_CLOEXEC, 0);
    sources_.push_back(s);
}

// Each descriptor belongs to this object alone, which is why the class cannot be copied: two
// copies would close the same number twice.
LineCopy::~LineCopy() {
    for (const Source& s : sources_)
        if (s.fd >= 0)
            ::close(s.fd);
}

std::size_t LineCopy::Readings() const noexcept {
    std::size_t n = 0;
    // last is included: readings 10 to 12 count as 3.
    for (const Source& s : sources_)
        n += s.last - s.first + 1;
    return n;
}

bool LineCopy::Copy(const Sink& sink, const std::atomic<bool>* cancel,
                    const std::function<void(double)>& progress, QString& why) const {
    std::size_t total = 0, done = 0;
    // Counts the lines to go through, not just those to write, because reading begins at the
    // anchor. With the anchor at reading 900 and a span of 1000 to 1099, that is 200 lines for 100
    // written.
    for (const Source& s : sources_)
        total += s.last + 1 - std::min(s.anchor.index, s.first);
    if (sources_.empty()) {
        why = QStringLiteral("não há leituras a exportar");
        return false;
    }
    // Under one header, lines of other columns would be misread.
    for (const Source& s : sources_)
        if (s.layout.fields != sources_[0].layout.fields || s.layout.value != sources_[0].layout.value ||
            s.layout.unit != sources_[0].layout.unit) {
            why =
                QStringLiteral("as gravações do trecho têm colunas diferentes; exporte o trecho de cada uma "
                               "à parte");
            return false;
        }
    bool first = true;
    for (const Source& s : sources_) {
        // Only the first source passes its header on. done runs on from source to source, so
        // progress covers the whole span instead of starting again at each file.
        if (!CopySource(s, first, sink, cancel, progress, done, total, why))
            return false;
        first = false;
    }
    return true;
}

bool LineCopy::CopySource(const Source& source, bool header, const Sink& sink,
                          const std::atomic<bool>* cancel, const std::function<void(double)>& progress,
                          std::size_t& done, std::size_t total, QString& why) const {
    const int fd = source.fd;
    if (fd < 0) {
        why = SystemError(errno ? errno : EBADF);
        return false;
    }
    // Lines of another recording written over this one would parse as
    // well: the file must still be the one read, before and after.
    auto same = [&] {
        QString changed;
        if (series::Recording::Holds(fd, source.print, &changed))
            return true;
        why = QStringLiteral("o arquivo %1 depois de lido; abra-o de novo para exportar").arg(changed);
        return false;
    };
    if (!same())
        return false;
    std::vector<char> buf(kChunk);
    // The header, as the file has it.
    const ssize_t head = ReadAt(fd, buf.data(), kMaxHeader, 0);
    if (head < 0) {
        why = SystemError(errno);
        return false;
    }
    // The read usually takes in some lines after the header too; only the bytes up to the first
    // newline, and the newline itself, go to the sink. An empty file gives head 0 and so no
    // newline.
    const void* nl = std::memchr(buf.data(), '\n', std::size_t(head));
    if (!nl) {
        why = QStringLiteral("o cabeçalho do arquivo não está mais lá");
        return false;
    }
    if (header && !sink(buf.data(), std::size_t(static_cast<const char*>(nl) - buf.data()) + 1))
        return false;

    // From the line the reader marked before the first reading on, each
    // line judged as the reader judged it.
    series::DateCache dates;
    series::Line line;
    // index is the number of the next reading and offset the byte to read next. They must start as
    // the anchor's pair, or readings would be numbered wrongly from there on.
    std::size_t index = source.anchor.index;
    std::uint64_t offset = source.anchor.offset;
    const std::size_t start = done;
    std::vector<char> carry; // a line begun in the chunk before
    while (index <= source.last) {
        if (cancel && cancel->load()) {
            why = QStringLiteral("a exportação foi cancelada");
            return false;
        }
        const ssize_t got = ReadAt(fd, buf.data(), buf.size(), offset);
        if (got < 0) {
            why = SystemError(errno);
            return false;
        }
        if (got == 0) {
            why = QStringLiteral("o arquivo ficou mais curto do que as leituras");
            return false;
        }
        // Advances by what was really read, so a short read only makes for a smaller chunk.
        offset += std::uint64_t(got);
        const char* p = buf.data();
        const char* e = p + got;
        while (p < e && index <= source.last) {
            const char* end = static_cast<const char*>(std::memchr(p, '\n', std::size_t(e - p)));
            if (!end) {
                // The chunk ended inside a line: its start is kept until the next chunk brings the
                // newline. A line that never gets one is not written, and the next read, returning
                // 0, ends the copy with an error.
                carry.insert(carry.end(), p, e);
                break;
            }
            const char* text = p;
            std::size_t length = std::size_t(end - p) + 1;
            if (!carry.empty()) {
                carry.insert(carry.end(), p, end + 1);
                text = carry.data();
                length = carry.size();
            }
            // Only lines that parse advance index; others are passed over and not written. Lines
            // before first are parsed as well, just to keep the count. The parser gets the line
            // without its newline, the sink with it.
            if (series::ParseLine(std::string_view(text, length - 1), source.layout, dates, line)) {
                if (index >= source.first && !sink(text, length))
                    return false;
                ++index;
            }
            carry.clear();
            p = end + 1;
        }
        // Worked out afresh from start after each chunk. Once index is last + 1, done has grown by
        // exactly this source's share of total.
        done = start + (index - std::min(source.anchor.index, source.first));
        if (progress && total)
            progress(double(done) / double(total));
    }
    // Checked again at the end because the file may have been written over during the copy; a
    // false here makes WriteTo drop the lines already written.
    return same();
}

bool LineCopy::Write(QByteArray& out, const std::atomic<bool>* cancel,
                     const std::function<void(double)>& progress, QString* error) const {
    QString why;
    const bool ok = Copy(
        [&](const char* p, std::size_t n) {
            // Bytes go straight into out, so after a false it may hold part of the lines; use it
            // only when Write returns true.
            out.append(p, qsizetype(n));
            return true;
        },
        cancel, progress, why);
    if (!ok && error)
        *error = why;
    return ok;
}

bool LineCopy::WriteTo(const QString& path, const std::atomic<bool>* cancel,
                       const std::function<void(double)>& progress, QString* error) const {
    QSaveFile file(path);
    // Both markers are filled in one call, so a path that itself contains %2 stays as it is.
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Não foi possível exportar as leituras para \"%1\": %2.").arg(path, why);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QString why;
    const bool ok = Copy(
        [&](const char* p, std::size_t n) {
            if (file.write(p, qint64(n)) == qint64(n))
                return true;
            // This is the same string Copy was given. Copy returns at once when a sink fails,
            // without setting a reason of its own, so this one reaches the caller.
            why = file.errorString();
            return false;
        },
        cancel, progress, why);
    if (!ok) {
        // QSaveFile writes to a temporary file until commit; cancelling discards it and leaves
        // whatever was at path untouched.
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // The order matters: commit is reached only after a complete write, and a QSaveFile destroyed
    // without a commit throws its temporary file away.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Não foi possível gravar \"%1\": %2.").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace review
