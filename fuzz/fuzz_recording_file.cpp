// A recording file as the review reads and follows it, in memory (a memfd,
// opened by its /proc/self/fd path): the input is the file's first bytes
// and then, between NUL bytes, what happens to it while it is followed:
// lines appended, the file cut short, looks taken. Opened in small pieces
// or whole, a file reads the same; followed through appends, it reads as a
// fresh open of what it then holds; a reading's line in the file says what
// the store holds.

#include "FuzzCheck.h"
#include "series/Follower.h"
#include "series/Recording.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int g_file = -1;
QByteArray g_path;

bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void Put(std::string_view bytes) {
    const off_t end = ::lseek(g_file, 0, SEEK_END);
    FUZZ_CHECK(end >= 0);
    FUZZ_CHECK(::pwrite(g_file, bytes.data(), bytes.size(), end) == ssize_t(bytes.size()));
}

std::string Contents() {
    const off_t end = ::lseek(g_file, 0, SEEK_END);
    std::string text(std::size_t(end), '\0');
    FUZZ_CHECK(::pread(g_file, text.data(), text.size(), 0) == ssize_t(text.size()));
    return text;
}

std::unique_ptr<series::Recording> Open(std::size_t pieceBytes, QString& error) {
    series::Recording::Options options;
    options.threads = 1;
    options.pieceBytes = pieceBytes;
    options.memoryBudget = 256u << 20;
    return series::Recording::Open(g_path, options, &error);
}

void CheckSame(const series::Recording& a, const series::Recording& b) {
    const series::Store& x = a.Readings();
    const series::Store& y = b.Readings();
    FUZZ_CHECK(x.Size() == y.Size());
    FUZZ_CHECK(a.Skipped() == b.Skipped());
    FUZZ_CHECK(a.Runs() == b.Runs());
    for (std::size_t i = 0; i < x.Size(); ++i) {
        FUZZ_CHECK(x.TimeMs(i) == y.TimeMs(i));
        FUZZ_CHECK(SameDouble(x.Value(i), y.Value(i)));
        FUZZ_CHECK(x.GapBefore(i) == y.GapBefore(i));
        FUZZ_CHECK(a.Wall(i).utcMs == b.Wall(i).utcMs && a.Wall(i).offsetSeconds == b.Wall(i).offsetSeconds);
        FUZZ_CHECK(a.Unit(i) == b.Unit(i));
    }
}

void CheckOne(const series::Recording& r, std::size_t lines) {
    const series::Store& s = r.Readings();
    FUZZ_CHECK(s.Size() + r.Skipped() <= lines);
    for (std::size_t i = 1; i < s.Size(); ++i)
        FUZZ_CHECK(s.TimeMs(i - 1) <= s.TimeMs(i));
    const series::Statistics all = s.Stats(0, s.Size());
    FUZZ_CHECK(all.readings == s.Size());
    FUZZ_CHECK(all.count + all.overloads + all.invalid == s.Size());
    for (std::size_t i : {std::size_t(0), s.Size() / 2, s.Size() - 1}) {
        if (i >= s.Size())
            continue;
        series::Line line;
        FUZZ_CHECK(series::ReadingLine(r, i, line));
        FUZZ_CHECK(SameDouble(line.value, s.Value(i)));
        FUZZ_CHECK(std::llabs(line.utcMs - r.Wall(i).utcMs) <= 1);
    }
}

// One look at the file, as the follower's timer makes it, taken to its end:
// the lines are read on the follower's thread and handed back through the
// event loop.
void Look(series::Follower& follower) {
    follower.Poll();
    while (follower.Looking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    g_file = ::memfd_create("recording", 0);
    FUZZ_CHECK(g_file >= 0);
    g_path = "/proc/self/fd/" + QByteArray::number(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Pieces of 1 to 256 lines' worth of bytes, to cut the file anywhere.
    const std::size_t pieceBytes = 1 + static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t nul = input.find('\0', at);
        parts.push_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
        if (nul == std::string_view::npos)
            break;
        at = nul + 1;
    }

    FUZZ_CHECK(::ftruncate(g_file, 0) == 0);
    Put(parts[0]);
    QString error;
    auto recording = Open(0, error);
    if (!recording) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    {
        auto pieced = Open(pieceBytes, error);
        FUZZ_CHECK(pieced);
        CheckSame(*recording, *pieced);
    }
    CheckOne(*recording, Lines(Contents()));

    series::Follower follower(*recording, 1 << 30);
    std::size_t grown = 0, ended = 0;
    follower.OnGrow = [&](std::size_t n) { grown += n; };
    follower.OnEnd = [&](const QString& why) {
        FUZZ_CHECK(!why.isEmpty());
        ++ended;
    };
    const std::size_t before = recording->Readings().Size();
    bool cut = false;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        std::string_view part = parts[k];
        const int op = part.empty() ? 3 : static_cast<unsigned char>(part[0]) % 4;
        if (!part.empty())
            part.remove_prefix(1);
        if (op == 0 || op == 1) {
            Put(part);
        } else if (op == 2 && !part.empty()) {
            const off_t end = ::lseek(g_file, 0, SEEK_END);
            const off_t to = end * static_cast<unsigned char>(part[0]) / 256;
            cut = cut || to < end;
            FUZZ_CHECK(::ftruncate(g_file, to) == 0);
        }
        if (op != 0)
            Look(follower);
    }
    Look(follower);
    FUZZ_CHECK(ended <= 1);
    FUZZ_CHECK(recording->Readings().Size() == before + grown);
    if (!recording->Following()) {
        FUZZ_CHECK(ended == 1 || cut);
        return 0;
    }
    // A file cut short and written again may hold other bytes where the
    // fingerprint does not look: only a file that only grew is compared.
    if (cut)
        return 0;
    // Followed to the end, it is what a fresh open reads.
    const std::string contents = Contents();
    CheckOne(*recording, Lines(contents));
    auto fresh = Open(0, error);
    FUZZ_CHECK(fresh);
    CheckSame(*recording, *fresh);
    return 0;
}
