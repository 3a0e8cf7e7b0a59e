#include "review/Export.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace review {
namespace {

constexpr std::size_t kChunk = std::size_t(1) << 20;
// A header ends within a line's bound (the reader's own limit).
constexpr std::size_t kMaxHeader = series::kMaxLineBytes + 1;

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads up to n bytes at offset; -1 with errno on failure.
ssize_t ReadAt(int fd, char* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buf, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

} // namespace

LineCopy::LineCopy(const series::Recording& recording, std::size_t first, std::size_t last)
    : layout_(recording.Columns()), anchor_(recording.AnchorBefore(first)), print_(recording.Print()),
      first_(first), last_(last) {
    if (recording.File() >= 0)
        fd_ = ::fcntl(recording.File(), F_DUPFD_CLOEXEC, 0);
}

LineCopy::~LineCopy() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool LineCopy::Copy(const std::function<bool(const char*, std::size_t)>& sink,
                    const std::atomic<bool>* cancel, const std::function<void(double)>& progress,
                    QString& why) const {
    if (fd_ < 0) {
        why = SystemError(errno ? errno : EBADF);
        return false;
    }
    // Lines of another recording written over this one would parse as
    // well: the file must still be the one read, before and after.
    auto same = [&] {
        QString changed;
        if (series::Recording::Holds(fd_, print_, &changed))
            return true;
        why = QStringLiteral("o arquivo %1 depois de lido; abra-o de novo para exportar").arg(changed);
        return false;
    };
    if (!same())
        return false;
    std::vector<char> buf(kChunk);
    // The header, as the file has it.
    const ssize_t head = ReadAt(fd_, buf.data(), kMaxHeader, 0);
    if (head < 0) {
        why = SystemError(errno);
        return false;
    }
    const void* nl = std::memchr(buf.data(), '\n', std::size_t(head));
    if (!nl) {
        why = QStringLiteral("o cabeçalho do arquivo não está mais lá");
        return false;
    }
    if (!sink(buf.data(), std::size_t(static_cast<const char*>(nl) - buf.data()) + 1))
        return false;

    // From the line the reader marked before the first reading on, each
    // line judged as the reader judged it.
    series::DateCache dates;
    series::Line line;
    std::size_t index = anchor_.index;
    std::uint64_t offset = anchor_.offset;
    std::vector<char> carry; // a line begun in the chunk before
    const std::size_t total = last_ + 1 - std::min(anchor_.index, first_);
    while (index <= last_) {
        if (cancel && cancel->load()) {
            why = QStringLiteral("a exportação foi cancelada");
            return false;
        }
        const ssize_t got = ReadAt(fd_, buf.data(), buf.size(), offset);
        if (got < 0) {
            why = SystemError(errno);
            return false;
        }
        if (got == 0) {
            why = QStringLiteral("o arquivo ficou mais curto do que as leituras");
            return false;
        }
        offset += std::uint64_t(got);
        const char* p = buf.data();
        const char* e = p + got;
        while (p < e && index <= last_) {
            const char* end = static_cast<const char*>(std::memchr(p, '\n', std::size_t(e - p)));
            if (!end) {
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
            if (series::ParseLine(std::string_view(text, length - 1), layout_, dates, line)) {
                if (index >= first_ && !sink(text, length))
                    return false;
                ++index;
            }
            carry.clear();
            p = end + 1;
        }
        if (progress && total)
            progress(double(index - std::min(anchor_.index, first_)) / double(total));
    }
    return same();
}

bool LineCopy::Write(QByteArray& out, const std::atomic<bool>* cancel,
                     const std::function<void(double)>& progress, QString* error) const {
    QString why;
    const bool ok = Copy(
        [&](const char* p, std::size_t n) {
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
            why = file.errorString();
            return false;
        },
        cancel, progress, why);
    if (!ok) {
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool SaveWhole(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Não foi possível gravar \"%1\": %2.").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace review
