#pragma once
// The settings file: INI text read and written with the rules of the Windows
// profile functions. Sections and keys compare without regard to case; a
// read returns the first matching key's value trimmed (at most 1023
// characters) or the default; a write replaces that key's value in place or
// adds the key at the end of its section (adding the section at the end of
// the file when missing) and leaves every other byte as it was.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace tg::ini {

// The longest value a read returns; longer values are cut to their first
// MaxValueLength characters.
constexpr int MaxValueLength = 1023;

// The value of key in section of the INI text, trimmed and cut, or def when
// the key is missing. Any content at all is accepted.
QString Read(const QByteArray& text, const QString& section, const QString& key, const QString& def);

// The INI text with key set to value (line breaks removed from the value).
// Empty when the section or key name cannot be written as such (empty,
// blanks around it, a line break, "]" in a section, "=" in a key, a key
// starting with "[" or ";").
std::optional<QByteArray> Write(const QByteArray& text, const QString& section, const QString& key,
                                const QString& value);

// The value as a write stores it: CR and LF removed, so that a value can
// never start a line of its own (a forged key or section).
QString StorableValue(const QString& value);

} // namespace tg::ini

// The settings file as one unit: read once when constructed, then read and
// changed in memory, and written back in one atomic replace (a temporary
// file in the same folder, flushed to disk, renamed over the old one), so
// neither an interrupted save nor a full disk ever leaves a truncated or
// half-updated file behind, and the keys of one save go in together.
//
// Only a regular file of at most MaxFileSize bytes is taken (through a
// symbolic link too). Anything else there, a folder, a device, a FIFO or a
// file too large for settings, is refused: it is not read, not opened where
// opening could block, and never replaced.
class TIniFile {
public:
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    // Reads the file; a missing file reads as empty.
    explicit TIniFile(QString path);

    QString FileName() const { return path_; }

    // The file is there but was not taken (see above, or it could not be
    // read); LastError says why. Reads then give their defaults and
    // UpdateFile() fails.
    bool Refused() const { return refused_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Changes the text in memory only; false for a section or key name that
    // cannot be written.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    // Replaces the file with the text as it now is. False when it could not
    // be replaced (or was refused); the old file is then intact.
    bool UpdateFile();

    // Why the file was refused or the last update failed (empty when neither).
    QString LastError() const { return lastError_; }

    // The function that writes the temporary file's bytes; ::write unless
    // replaced (a test makes it fail part-way to show the old file survives).
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;
    void setWriteFunction(WriteFunction write);

private:
    void Load();
    bool Fail(const QString& why);
    // The file a write replaces: the target of a symbolic link.
    QString Target() const;

    QString path_;
    QByteArray text_;
    bool refused_ = false;
    QString lastError_;
    WriteFunction write_;
};
