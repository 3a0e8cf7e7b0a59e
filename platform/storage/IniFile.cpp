#include "IniFile.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tg::ini {
namespace {

// One line of the text: content [begin, end), then its line break up to next.
// CR LF, LF and a lone CR all end a line, as the profile functions read them.
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Blank;
    QByteArrayView name;      // section or key name, blanks trimmed
    qsizetype valueBegin = 0; // key lines: first byte after "="
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView Trimmed(const char* b, const char* e) {
    while (b < e && IsBlank(*b))
        ++b;
    while (e > b && IsBlank(e[-1]))
        --e;
    return QByteArrayView(b, e - b);
}

class Lines {
public:
    explicit Lines(const QByteArray& text) : text_(text) {
        // A UTF-8 byte order mark (as some editors write) is not part of the first line.
        if (text_.startsWith("\xEF\xBB\xBF"))
            pos_ = 3;
    }

    qsizetype Start() const { return text_.startsWith("\xEF\xBB\xBF") ? 3 : 0; }

    bool Next(Line& line) {
        const qsizetype size = text_.size();
        if (pos_ >= size)
            return false;
        const char* data = text_.constData();
        qsizetype i = pos_;
        while (i < size && data[i] != '\n' && data[i] != '\r')
            ++i;
        line.begin = pos_;
        line.end = i;
        if (i < size)
            i += (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
        line.next = pos_ = i;
        return true;
    }

private:
    const QByteArray& text_;
    qsizetype pos_ = 0;
};

Parsed Classify(const QByteArray& text, const Line& line) {
    Parsed p;
    const char* data = text.constData();
    const char* b = data + line.begin;
    const char* e = data + line.end;
    while (b < e && IsBlank(*b))
        ++b;
    if (b == e)
        return p;
    if (*b == ';') {
        p.kind = Kind::Comment;
        return p;
    }
    if (*b == '[') {
        // A header missing its "]" still starts a section, so the keys under
        // a damaged header never count as keys of the section before it.
        const char* close = static_cast<const char*>(std::memchr(b + 1, ']', e - b - 1));
        p.kind = Kind::Section;
        p.name = Trimmed(b + 1, close ? close : e);
        return p;
    }
    const char* eq = static_cast<const char*>(std::memchr(b, '=', e - b));
    if (!eq) {
        p.kind = Kind::Other;
        return p;
    }
    p.kind = Kind::Key;
    p.name = Trimmed(b, eq);
    p.valueBegin = eq + 1 - data;
    return p;
}

bool SameName(QByteArrayView bytes, const QString& name) {
    if (bytes.isEmpty())
        return false;
    return QString::fromUtf8(bytes).compare(name, Qt::CaseInsensitive) == 0;
}

bool WritableSection(const QString& s) {
    return !s.isEmpty() && s == s.trimmed() && !s.contains(QLatin1Char('\r')) &&
           !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char(']'));
}

bool WritableKey(const QString& k) {
    return !k.isEmpty() && k == k.trimmed() && !k.contains(QLatin1Char('\r')) &&
           !k.contains(QLatin1Char('\n')) && !k.contains(QLatin1Char('=')) &&
           !k.startsWith(QLatin1Char('[')) && !k.startsWith(QLatin1Char(';'));
}

} // namespace

QString StorableValue(const QString& value) {
    QString v = value;
    v.remove(QLatin1Char('\r'));
    v.remove(QLatin1Char('\n'));
    return v;
}

QString Read(const QByteArray& text, const QString& section, const QString& key, const QString& def) {
    Lines lines(text);
    Line line;
    bool inSection = false;
    while (lines.Next(line)) {
        const Parsed p = Classify(text, line);
        if (p.kind == Kind::Section) {
            inSection = SameName(p.name, section);
        } else if (p.kind == Kind::Key && inSection && SameName(p.name, key)) {
            QString value =
                QString::fromUtf8(text.constData() + p.valueBegin, line.end - p.valueBegin).trimmed();
            if (value.size() > MaxValueLength) {
                value.truncate(MaxValueLength);
                // Never leave half of a surrogate pair at the cut.
                if (value.back().isHighSurrogate())
                    value.chop(1);
            }
            return value;
        }
    }
    return def;
}

std::optional<QByteArray> Write(const QByteArray& text, const QString& section, const QString& key,
                                const QString& value) {
    if (!WritableSection(section) || !WritableKey(key))
        return std::nullopt;
    const QByteArray newValue = StorableValue(value).toUtf8();

    Lines lines(text);
    Line line;
    QByteArray firstBreak;  // the file's own line break, for the lines we add
    bool inSection = false; // inside any section of that name
    bool inFirst = false;   // inside the first section of that name, where new keys go
    bool sectionSeen = false;
    Line lastContent; // the first section's header or last non-blank, non-comment line
    while (lines.Next(line)) {
        if (firstBreak.isEmpty() && line.next > line.end)
            firstBreak = text.mid(line.end, line.next - line.end);
        const Parsed p = Classify(text, line);
        if (p.kind == Kind::Section) {
            inSection = SameName(p.name, section);
            inFirst = inSection && !sectionSeen;
            if (inFirst) {
                sectionSeen = true;
                lastContent = line;
            }
            continue;
        }
        if (p.kind == Kind::Key && inSection && SameName(p.name, key)) {
            // Replace only the value: the key as spelled in the file, the
            // blanks around it and the line break stay as they were.
            QByteArray out;
            out.reserve(text.size() + newValue.size());
            out.append(text.constData(), p.valueBegin);
            out.append(newValue);
            out.append(text.constData() + line.end, text.size() - line.end);
            return out;
        }
        if (inFirst && (p.kind == Kind::Key || p.kind == Kind::Other))
            lastContent = line;
    }

    const QByteArray eol = firstBreak.isEmpty() ? QByteArray("\n") : firstBreak;
    const QByteArray keyLine = key.toUtf8() + '=' + newValue;
    QByteArray out = text;
    if (sectionSeen) {
        // Right after the section's last key, so blank lines and comments
        // that lead into the next section stay in front of it.
        if (lastContent.next > lastContent.end) {
            const QByteArray brk = text.mid(lastContent.end, lastContent.next - lastContent.end);
            out.insert(lastContent.next, keyLine + brk);
        } else {
            // The last line of a file without a final line break: keep it without one.
            out.insert(lastContent.end, eol + keyLine);
        }
        return out;
    }
    const QByteArray header = '[' + section.toUtf8() + ']';
    const qsizetype start = lines.Start();
    if (text.size() == start || text.endsWith('\n') || text.endsWith('\r'))
        out.append(header + eol + keyLine + eol);
    else
        out.append(eol + header + eol + keyLine);
    return out;
}

} // namespace tg::ini

namespace {

// Write permission as the user sees it: a file or folder with every write
// bit cleared is read-only even for root, who could otherwise replace it.
bool Writable(const QByteArray& path, bool mustExist) {
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return !mustExist && errno == ENOENT;
    if ((st.st_mode & 0222) == 0) {
        errno = EACCES;
        return false;
    }
    return ::access(path.constData(), W_OK) == 0;
}

QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

TIniFile::TIniFile(QString path) : path_(std::move(path)) {
    Load();
}

void TIniFile::setWriteFunction(WriteFunction write) {
    write_ = std::move(write);
}

QString TIniFile::Target() const {
    // Through symbolic links, replace the file at the end of the chain and
    // keep every link; a link that points nowhere yet names the file to make.
    // Followed by hand, link by link: a folder's own links stay as they are.
    QByteArray path = QFile::encodeName(QFileInfo(path_).absoluteFilePath());
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n < 0 || n == ssize_t(sizeof target))
            break; // not a link (or too long to follow): this is the file
        const QByteArray next(target, qsizetype(n));
        if (next.startsWith('/'))
            path = next;
        else
            path = path.left(path.lastIndexOf('/') + 1) + next;
    }
    return QFile::decodeName(path);
}

void TIniFile::Load() {
    const QByteArray path = QFile::encodeName(path_);
    auto refuse = [this](const QString& why) {
        refused_ = true;
        text_.clear();
        lastError_ = path_ + QStringLiteral(": ") + why;
    };
    auto check = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode)) {
            refuse(QStringLiteral("não é um arquivo comum"));
            return false;
        }
        if (st.st_size > MaxFileSize) {
            refuse(QStringLiteral("tem mais de %1 KB").arg(MaxFileSize / 1024));
            return false;
        }
        return true;
    };
    // Looked at before it is opened: opening a FIFO or a device may block
    // or act on the device.
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            refuse(SystemError());
        return; // no file (or no folder for it): empty
    }
    if (!check(st))
        return;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            refuse(SystemError());
        return;
    }
    // The file may have been swapped in the meantime: what was opened counts.
    if (::fstat(fd, &st) != 0 || !check(st)) {
        if (!refused_)
            refuse(SystemError());
        ::close(fd);
        return;
    }
    text_.resize(qsizetype(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == text_.size()) {
            if (got > MaxFileSize)
                break;
            text_.resize(qMin<qsizetype>(got * 2 + 1, MaxFileSize + 1));
        }
        const ssize_t n = ::read(fd, text_.data() + got, size_t(text_.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refuse(SystemError());
            ::close(fd);
            return;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > MaxFileSize) {
        refuse(QStringLiteral("tem mais de %1 KB").arg(MaxFileSize / 1024));
        return;
    }
    text_.truncate(got);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return tg::ini::Read(text_, section, key, def);
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    std::optional<QByteArray> text = tg::ini::Write(text_, section, key, value);
    if (!text)
        return false;
    text_ = std::move(*text);
    return true;
}

bool TIniFile::Fail(const QString& why) {
    lastError_ = path_ + QStringLiteral(": ") + why;
    return false;
}

bool TIniFile::UpdateFile() {
    if (refused_)
        return false; // what could not be read is never overwritten
    lastError_.clear();
    const QString target = Target();
    const QFileInfo targetInfo(target);
    const QByteArray targetPath = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(targetInfo.absolutePath());

    // A file that appeared, or turned into something else, since it was
    // read is not replaced blindly.
    struct stat now;
    const bool existsNow = ::stat(targetPath.constData(), &now) == 0;
    if (existsNow && !S_ISREG(now.st_mode))
        return Fail(QStringLiteral("não é um arquivo comum"));
    if (!Writable(folder, true) || (existsNow && !Writable(targetPath, true)))
        return Fail(SystemError());

    QByteArray tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = folder + "/." + QFile::encodeName(targetInfo.fileName()) + ".tmp-" +
                   QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return Fail(SystemError());
    }
    if (fd < 0)
        return Fail(SystemError());

    auto abandon = [&](const QString& why) {
        ::close(fd);
        ::unlink(tempPath.constData());
        return Fail(why);
    };
    if (existsNow && ::fchmod(fd, now.st_mode & 07777) != 0)
        return abandon(SystemError());

    const char* data = text_.constData();
    size_t left = static_cast<size_t>(text_.size());
    while (left > 0) {
        const ssize_t n = write_ ? write_(fd, data, left) : ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return abandon(SystemError());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return abandon(SystemError());
    if (::close(fd) != 0) {
        const QString why = SystemError();
        ::unlink(tempPath.constData());
        return Fail(why);
    }
    if (::rename(tempPath.constData(), targetPath.constData()) != 0) {
        const QString why = SystemError();
        ::unlink(tempPath.constData());
        return Fail(why);
    }
    // Make the rename itself durable; the new file is in place either way.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
