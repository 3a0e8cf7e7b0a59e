#include "series/RecordingList.h"

#include "series/RecordingFormat.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace series {
namespace {

// How far into a file its first reading is looked for: past a few lines
// that are none, not through a file of them.
constexpr std::size_t kLookBytes = std::size_t(1) << 20;

QString Name(const QByteArray& path) {
    return QFile::decodeName(path);
}

bool IsFolder(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads up to n bytes at offset (fewer at the file's end); -1 on an error.
ssize_t ReadAt(int fd, char* buf, std::size_t n, off_t offset) {
    std::size_t have = 0;
    while (have < n) {
        const ssize_t got = ::pread(fd, buf + have, n - have, offset + off_t(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += std::size_t(got);
    }
    return ssize_t(have);
}

struct Found {
    QByteArray path;
    std::int64_t firstUtcMs = INT64_MAX; // none found
    dev_t device = 0;
    ino_t inode = 0;
};

// The instant of the file's first reading; false with why when it is no
// recording or cannot be read.
bool Look(const QByteArray& path, Found& found, QString& why) {
    found.path = path;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    found.device = st.st_dev;
    found.inode = st.st_ino;
    if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("não é um arquivo comum");
        return false;
    }
    if (st.st_size == 0) {
        why = QStringLiteral("o arquivo está vazio");
        return false;
    }
    std::string head(std::min<std::size_t>(std::size_t(st.st_size), kMaxLineBytes + 1), '\0');
    const ssize_t got = ReadAt(fd, head.data(), head.size(), 0);
    if (got < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    head.resize(std::size_t(got));
    const std::size_t nl = head.find('\n');
    if (nl == std::string::npos) {
        why = QStringLiteral("não é uma gravação do Tensiograf (a primeira linha não termina)");
        return false;
    }
    Layout layout;
    why = ReadHeader(std::string_view(head.data(), nl), layout);
    if (!why.isEmpty())
        return false;

    // The first lines usually hold a reading: a look at them first, then
    // further in.
    const std::size_t available = std::size_t(st.st_size) - (nl + 1);
    for (std::size_t look : {std::size_t(64) << 10, kLookBytes}) {
        std::string body(std::min(available, look), '\0');
        const ssize_t n = ReadAt(fd, body.data(), body.size(), off_t(nl + 1));
        if (n < 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        DateCache dates;
        Line line;
        const char* p = body.data();
        const char* const e = body.data() + n;
        while (p < e) {
            bool ok = false;
            p = ParseNextLine(p, std::min(e, p + kMaxLineBytes), layout, dates, line, ok);
            if (ok) {
                found.firstUtcMs = line.utcMs;
                return true;
            }
        }
        if (available <= look)
            break;
    }
    return true;
}

// Everything but folders under folder, sub-folders included (links
// followed, each folder once, so a link back up the tree ends), names that
// start with '.' left out. By the names' bytes: a name that is no text in
// the locale's encoding is a file all the same (Qt's own walk passes over
// it without a word).
// A folder that cannot be read is named in problems.
void Walk(const QByteArray& folder, std::vector<QByteArray>& out, std::vector<std::pair<dev_t, ino_t>>& seen,
          QStringList& problems) {
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end())
        return;
    seen.push_back(id);
    DIR* d = ::opendir(folder.constData());
    if (!d) {
        problems
            << QStringLiteral("\"%1\": %2").arg(Name(folder), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(QByteArray(e->d_name));
    ::closedir(d);
    const QByteArray base = folder.endsWith('/') ? folder : folder + '/';
    for (const QByteArray& n : names) {
        const QByteArray path = base + n;
        if (IsFolder(path))
            Walk(path, out, seen, problems);
        else
            out.push_back(path);
    }
}

} // namespace

bool ManyRecordings(const QList<QByteArray>& names) {
    return names.size() > 1 || (names.size() == 1 && IsFolder(names.front()));
}

RecordingFiles FindRecordings(const QList<QByteArray>& names) {
    RecordingFiles out;
    std::vector<QByteArray> paths;
    for (const QByteArray& name : names) {
        if (!IsFolder(name)) {
            paths.push_back(name);
            continue;
        }
        std::vector<QByteArray> under;
        std::vector<std::pair<dev_t, ino_t>> folders;
        Walk(name, under, folders, out.problems);
        std::sort(under.begin(), under.end());
        if (under.empty())
            out.problems << QStringLiteral("\"%1\": a pasta não tem arquivos").arg(Name(name));
        paths.insert(paths.end(), under.begin(), under.end());
    }
    std::vector<Found> found;
    for (const QByteArray& path : paths) {
        Found f;
        QString why;
        if (!Look(path, f, why)) {
            out.problems << QStringLiteral("\"%1\": %2").arg(Name(path), why);
            continue;
        }
        // One file named twice (itself and its folder, or a link to it)
        // is read once.
        const bool again = std::any_of(found.begin(), found.end(), [&](const Found& o) {
            return o.device == f.device && o.inode == f.inode;
        });
        if (again)
            out.problems << QStringLiteral("\"%1\": é um arquivo já lido (lido uma vez só)").arg(Name(path));
        else
            found.push_back(f);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.firstUtcMs < b.firstUtcMs; });
    for (const Found& f : found)
        out.files.push_back(f.path);
    return out;
}

} // namespace series
