// The settings file as any editor, or anything else, may have left it: the
// input is a section, a key and a value (NUL-separated), then the file's
// text. A value written reads back as stored, nothing else read changes,
// and the file read from disk reads as its text.

#include "FuzzCheck.h"
#include "platform/storage/IniFile.h"

#include <QCoreApplication>
#include <QList>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int g_file = -1;
QString g_path;

// The value as the file's bytes give it back: a U+FEFF at its very start
// reads as a byte order mark and is dropped (a file made of two files joined
// has one before a line, and its names and values are read past it).
QString Expected(const QString& value) {
    QString v = QString::fromUtf8(tg::ini::StorableValue(value).toUtf8()).trimmed();
    if (v.size() > tg::ini::MaxValueLength) {
        v.truncate(tg::ini::MaxValueLength);
        if (v.back().isHighSurrogate())
            v.chop(1);
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    g_file = ::memfd_create("settings", 0);
    FUZZ_CHECK(g_file >= 0);
    g_path = QStringLiteral("/proc/self/fd/%1").arg(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> fields = input.split('\0');
    if (fields.size() < 6)
        return 0;
    const QString section = QString::fromUtf8(fields[0]);
    const QString key = QString::fromUtf8(fields[1]);
    const QString value = QString::fromUtf8(fields[2]);
    const QString otherSection = QString::fromUtf8(fields[3]);
    const QString otherKey = QString::fromUtf8(fields[4]);
    const QByteArray text = fields.mid(5).join('\0');
    const QString none = QStringLiteral("\x01none");

    const QString before = tg::ini::Read(text, otherSection, otherKey, none);
    FUZZ_CHECK(before.size() <= tg::ini::MaxValueLength);

    // The file on disk reads as its text.
    FUZZ_CHECK(::ftruncate(g_file, 0) == 0);
    FUZZ_CHECK(::pwrite(g_file, text.constData(), size_t(text.size()), 0) == ssize_t(text.size()));
    {
        const TIniFile file(g_path);
        FUZZ_CHECK(!file.Refused());
        FUZZ_CHECK(file.ReadString(otherSection, otherKey, none) == before);
    }

    const std::optional<QByteArray> written = tg::ini::Write(text, section, key, value);
    if (!written)
        return 0;
    // A name that starts with U+FEFF is written, but read past it as past a
    // byte order mark: it is not found again (the program's names never do).
    const QChar mark(0xFEFF);
    if (section.startsWith(mark) || key.startsWith(mark))
        return 0;
    FUZZ_CHECK(tg::ini::Read(*written, section, key, none) == Expected(value));
    const bool same = otherSection.compare(section, Qt::CaseInsensitive) == 0 &&
                      otherKey.compare(key, Qt::CaseInsensitive) == 0;
    if (!same)
        FUZZ_CHECK(tg::ini::Read(*written, otherSection, otherKey, none) == before);
    // Written again with the same value, nothing changes.
    const std::optional<QByteArray> again = tg::ini::Write(*written, section, key, value);
    FUZZ_CHECK(again && *again == *written);
    return 0;
}
