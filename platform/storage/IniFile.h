#pragma once
// The settings file: INI text read and written with the rules of the Windows
// profile functions. Sections and keys compare without regard to case; a
// read returns the first matching key's value trimmed (at most 1023
// characters) or the default; a write replaces that key's value in place or
// adds the key at the end of its section (adding the section at the end of
// the file when missing) and leaves every other byte as it was.
//
// Each write replaces the whole file atomically (temporary file in the same
// folder, flushed to disk, renamed over the old one), so an interrupted save
// never leaves a truncated file behind.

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

class TIniFile {
public:
    explicit TIniFile(QString path);

    QString FileName() const { return path_; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // False when the file could not be replaced; the old file is then intact.
    bool WriteString(const QString& section, const QString& key, const QString& value);

    // Why the last write failed (empty after a success).
    QString LastError() const { return lastError_; }

    // The function that writes the temporary file's bytes; ::write unless
    // replaced (a test makes it fail part-way to show the old file survives).
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;
    void setWriteFunction(WriteFunction write);

private:
    bool Fail(const QString& why);

    QString path_;
    QString lastError_;
    WriteFunction write_;
};
