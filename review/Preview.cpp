/*
 * Builds a sparse picture of a recording from a bounded number of small reads instead of a full
 * pass. Sample checks the file and its header, then at each step reads one window, drops the
 * partial line at its front and parses the next whole line. What it keeps goes into the store,
 * with the wall time and the unit pushed beside it, so one index serves all three. The drawing
 * methods take their answers from the store and then mark the readings as standing apart.
 */
#include "review/Preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace review {
namespace {

// A header ends within a line's bound (the reader's own limit).
constexpr std::size_t kMaxHeader = series::kMaxLineBytes + 1;
// What is read at each step: enough for the longest line twice.
constexpr std::size_t kWindow = 1024;

// A read broken by a signal is tried again; a short read, the end of the file (0) or another error
// goes back to the caller as it came.
ssize_t ReadAt(int fd, char* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buf, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::unique_ptr<PreviewTrace> PreviewTrace::Sample(const QByteArray& path, int samples,
                                                   const std::atomic<bool>* cancel) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the test below then
    // refuses whatever is not a regular file.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    Closer closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || samples <= 0)
        return nullptr;
    const std::uint64_t size = std::uint64_t(st.st_size);

    std::vector<char> buf(std::max(kMaxHeader, kWindow));
    const ssize_t head = ReadAt(fd, buf.data(), kMaxHeader, 0);
    if (head <= 0)
        return nullptr;
    const char* nl = static_cast<const char*>(std::memchr(buf.data(), '\n', std::size_t(head)));
    if (!nl)
        return nullptr;
    std::string_view header(buf.data(), std::size_t(nl - buf.data()));
    if (header.size() >= 3 && std::memcmp(header.data(), "\xEF\xBB\xBF", 3) == 0)
        header.remove_prefix(3);
    if (!header.empty() && header.back() == '\r')
        header.remove_suffix(1);
    series::Layout layout;
    if (!series::ReadHeader(header, layout).isEmpty())
        return nullptr;
    // Counted from the buffer's start, not from the trimmed header, so the bytes removed above do
    // not shift it: a newline at index 20 puts the first reading at 21.
    const std::uint64_t body = std::uint64_t(nl - buf.data()) + 1;
    if (body >= size)
        return nullptr;

    std::unique_ptr<PreviewTrace> p(new PreviewTrace);
    if (!p->store_.Reserve(std::size_t(samples) + 1))
        return nullptr;
    series::DateCache dates;
    series::Line line;
    std::uint64_t lineBytes = 0, lines = 0;
    std::int64_t lastMs = INT64_MIN;
    for (int k = 0; k < samples; ++k) {
        if (cancel && cancel->load())
            return nullptr;
        // The first whole line at or after a place inside this step, not at
        // its start: a signal as regular as the steps would alias.
        const double within = double((std::uint32_t(k) * 2654435761u) >> 8) / double(1u << 24);
        // The multiplication wraps at 32 bits and the shift leaves 24, so within lies in [0, 1).
        // With body 100, size 1100 and 4 samples, k = 1 gives within 0.618 and at = 100 + 1000 *
        // 1.618 / 4 = 504.
        const std::uint64_t at =
            body + std::uint64_t(double(size - body) * (double(k) + within) / double(samples));
        // One byte back, so that a line starting exactly at this place is kept: the byte before it
        // is its predecessor's newline, where the skip below stops.
        const std::uint64_t from = at > body ? at - 1 : at;
        const ssize_t got = ReadAt(fd, buf.data(), kWindow, from);
        if (got <= 0)
            break;
        const char* b = buf.data();
        const char* e = b + got;
        if (at > body) {
            // Past the line that the byte before this step belongs to.
            const char* end = static_cast<const char*>(std::memchr(b, '\n', std::size_t(e - b)));
            if (!end)
                continue;
            b = end + 1;
        }
        const char* end = static_cast<const char*>(std::memchr(b, '\n', std::size_t(e - b)));
        if (!end)
            continue;
        lineBytes += std::uint64_t(end - b) + 1;
        ++lines;
        if (!series::ParseLine(std::string_view(b, std::size_t(end - b)), layout, dates, line))
            continue;
        if (line.ms < lastMs)
            return nullptr; // seconds that start again: only the whole file places them
        // Two steps can land on the same line, or on lines of the same millisecond; one reading is
        // kept, so the stored times strictly increase.
        if (line.ms == lastMs)
            continue;
        lastMs = line.ms;
        if (!p->store_.Append(line.ms, line.value))
            break;
        p->walls_.push_back(series::WallTime{line.utcMs, line.offsetSeconds});
        p->units_.push_back(series::UnitOf(line.unit));
    }
    if (p->store_.Empty())
        return nullptr;
    // Lines that did not parse count too. With 48000 bytes over 2400 lines the mean is 20, and a
    // body of 1000000 bytes holds about 50000.
    p->linesAbout_ = lines ? std::size_t((size - body) / std::max<std::uint64_t>(1, lineBytes / lines)) : 0;
    return p;
}

void PreviewTrace::Columns(double t0, double t1, int pixels, series::Column* out, std::size_t from,
                           std::size_t to) const noexcept {
    store_.Columns(t0, t1, pixels, out, from, to);
    // Readings here and there: nothing joins them.
    for (int c = 0; c < pixels; ++c) {
        out[c].gapBefore = true;
        out[c].gapInside = true;
    }
}

std::size_t PreviewTrace::Points(double t0, double t1, std::size_t maxPoints, series::Point* out,
                                 std::size_t from, std::size_t to) const noexcept {
    // The marks are written only when the count fits in maxPoints, which keeps the loop within the
    // room the caller gave.
    const std::size_t n = store_.Points(t0, t1, maxPoints, out, from, to);
    if (n <= maxPoints)
        for (std::size_t j = 0; j < n; ++j)
            out[j].gapBefore = true;
    return n;
}

QString PreviewTrace::Unit(std::size_t i) const {
    return i < units_.size() ? QString::fromStdString(units_[i]) : QString();
}

std::size_t PreviewTrace::UnitEnd(std::size_t i) const {
    std::size_t j = i + 1;
    // For units N, N, kg, index 0 gives 2. An index past the end skips the loop, and the result is
    // held to the size.
    while (j < units_.size() && units_[j] == units_[i])
        ++j;
    return std::min(j, units_.size());
}

QStringList PreviewTrace::Units(std::size_t first, std::size_t end) const {
    QStringList units;
    for (std::size_t i = first; i < end && i < units_.size(); ++i) {
        const QString u = QString::fromStdString(units_[i]);
        if (!units.contains(u))
            units << u;
    }
    return units;
}

} // namespace review
