// Thousands of generated INI files, well-formed, damaged and binary: every
// read gives the value a plain line-by-line reading finds, or the default,
// and every write changes one line at most and reads back.

#include "platform/storage/IniFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// Pieces are joined without separators, so line breaks come only from pieces and random bytes; the
// newline and the CRLF are listed twice to come up more often. "k=" followed by "k=1" makes the
// line "k=k=1", whose value is "k=1".
const char* const kPieces[] = {
    "[A]",
    "[a]",
    "[ TMainScope ]",
    "[TMainScope",
    "[]",
    "[B]",
    "[Sec\xC3\xA7\xC3\xA3o]",
    "]",
    "[",
    "k=",
    "K = v ",
    "k=1",
    "Tempo_Position=45",
    "tempo_position = 7",
    "=x",
    "k",
    "x=y=z",
    "\xC3\xA7=2",
    ";k=1",
    "; comment",
    "#k=3",
    " ",
    "\t",
    "\n",
    "\n",
    "\r\n",
    "\r\n",
    "\r",
    "\xEF\xBB\xBF",
    "\xC3",
    "\xFF\xFE",
    "=",
    ";",
};
// No piece spells a Z section. It is there for the value further down that tries to smuggle in
// "[Z]" with a key of its own.
const char* const kSections[] = {"A", "TMainScope", "B", "Sec\xC3\xA7\xC3\xA3o", "Z"};
// "k" and "K" name the same key, since names are compared without regard to case.
const char* const kKeys[] = {"k", "K", "Tempo_Position", "x", "\xC3\xA7", "missing"};

// Of the twenty picks, sixteen take a listed piece, two add 1 to 12 random bytes, one adds a long
// run of x and one adds NULs. Zero pieces give an empty file, which must read as defaults too.
QByteArray Generate(std::mt19937& rng) {
    QByteArray text;
    const int pieces = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < pieces; ++i) {
        const int pick = std::uniform_int_distribution<int>(0, 19)(rng);
        if (pick < 16) {
            text += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)];
        } else if (pick < 18) {
            const int n = std::uniform_int_distribution<int>(1, 12)(rng);
            for (int j = 0; j < n; ++j)
                text += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)); // NULs included
        } else if (pick < 19) {
            text += QByteArray(std::uniform_int_distribution<int>(1000, 3000)(rng), 'x');
        } else {
            text += QByteArray(std::uniform_int_distribution<int>(1, 4)(rng), '\0');
        }
    }
    return text;
}

// A plain reading of the rules, line by line, kept apart from the reader.
QString Reference(const QByteArray& file, const QString& section, const QString& key, const QString& def) {
    // The mark is dropped only at the very start; further in, its bytes stay part of their line.
    QByteArray text = file.startsWith("\xEF\xBB\xBF") ? file.mid(3) : file;
    // CRLF is folded before the lone CR, so that it counts as one line break and not two.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    // Strips spaces and tabs only, so a NUL or another control byte stays part of a name.
    auto strip = [](QByteArray s) {
        while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove(0, 1);
        while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
            s.chop(1);
        return s;
    };
    auto same = [](const QByteArray& a, const QString& b) {
        // An empty name matches nothing, so "[]" opens no section that can be read and "=x" sets
        // no key.
        return !a.isEmpty() && QString::fromUtf8(a).compare(b, Qt::CaseInsensitive) == 0;
    };
    // Keys ahead of the first header belong to no section. A later header of the same name turns
    // this on again, so repeated sections are searched in file order and the first match wins.
    bool in = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = strip(raw);
        if (line.startsWith('[')) {
            // Without a closing bracket the name runs to the end of the line, so "[TMainScope"
            // still opens TMainScope. Text after the first bracket is ignored.
            const qsizetype close = line.indexOf(']');
            in = same(strip(line.mid(1, close < 0 ? -1 : close - 1)), section);
        } else if (in && !line.startsWith(';') && line.contains('=')) {
            // The first equals sign splits the line: "x=y=z" is key x with value "y=z". Only a
            // semicolon starts a comment, so "#k=3" is a key named "#k".
            const qsizetype eq = raw.indexOf('=');
            if (same(strip(raw.left(eq)), key)) {
                // Here trimmed() removes all whitespace QString knows, more than the spaces and
                // tabs taken off names. "k=" returns an empty value, not the default.
                QString v = QString::fromUtf8(raw.mid(eq + 1)).trimmed();
                if (v.size() > tg::ini::MaxValueLength) {
                    v.truncate(tg::ini::MaxValueLength);
                    // The cut counts UTF-16 units and may split a surrogate pair; the orphaned
                    // first half is dropped, leaving the value one unit shorter.
                    if (v.back().isHighSurrogate())
                        v.chop(1);
                }
                return v;
            }
        }
    }
    return def;
}

// The edit touches one line of the original at most: what lies between the
// common start and the common end of the two texts holds no line break.
bool TouchesOneLineAtMost(const QByteArray& before, const QByteArray& after) {
    qsizetype p = 0;
    const qsizetype n = std::min(before.size(), after.size());
    while (p < n && before[p] == after[p])
        ++p;
    // The suffix may not reach into the prefix, or shared characters would be counted twice. From
    // "a\nk=1\n" to "a\nk=22\n" the prefix is 4 and the suffix 1, which leaves "1" as the middle.
    qsizetype s = 0;
    while (s < n - p && before[before.size() - 1 - s] == after[after.size() - 1 - s])
        ++s;
    // Only the old text is examined, so a pure insertion leaves an empty middle and passes, even
    // when it adds a header and a key on lines of their own.
    const QByteArray middle = before.mid(p, before.size() - p - s);
    return !middle.contains('\n') && !middle.contains('\r');
}

template <class T> const T& Pick(std::mt19937& rng, const T* items, size_t count) {
    // The distribution includes both ends, hence count - 1; count must be at least 1.
    return items[std::uniform_int_distribution<size_t>(0, count - 1)(rng)];
}

TEST(IniCorpus, EveryFileReadsWithoutFaultAndEveryWriteReadsBack) {
    const QString values[] = {"",
                              "v",
                              "  spaced  ",
                              "a\r\nb",
                              "LPT1\n[Z]\nk=forged",
                              QString::fromUtf8("a\xC3\xA7\xC3\xA3o"),
                              QString(1100, QLatin1Char('w'))};
    // The literal is split because the hex escape would otherwise swallow the letters d, e, f and
    // a. The control character sets the default apart from ordinary values, so a different result
    // means a key was found.
    const QString def = QStringLiteral("\x01"
                                       "default");
    // The fixed seed repeats the same files on each run with the same standard library, so the
    // traced file number is enough to find a failure again.
    std::mt19937 rng(20240605);
    for (int i = 0; i < 5000; ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        const QByteArray text = Generate(rng);
        for (const char* s : kSections)
            for (const char* k : kKeys) {
                const QString got = tg::ini::Read(text, QString::fromUtf8(s), QString::fromUtf8(k), def);
                ASSERT_EQ(got, Reference(text, QString::fromUtf8(s), QString::fromUtf8(k), def))
                    << text.toHex().toStdString();
                if (got != def) {
                    EXPECT_LE(got.size(), tg::ini::MaxValueLength);
                    EXPECT_FALSE(got.contains(QLatin1Char('\n')) || got.contains(QLatin1Char('\r')));
                }
            }

        const QString section = QString::fromUtf8(Pick(rng, kSections, std::size(kSections)));
        const QString key = QString::fromUtf8(Pick(rng, kKeys, std::size(kKeys)));
        const QString value = Pick(rng, values, std::size(values));
        const auto written = tg::ini::Write(text, section, key, value);
        ASSERT_TRUE(written.has_value());
        ASSERT_TRUE(TouchesOneLineAtMost(text, *written)) << text.toHex().toStdString() << "\n"
                                                          << written->toHex().toStdString();
        // The expected value goes through the reference reading as well, so the trimming and the
        // length cut that a read applies are not taken for a loss in the write.
        const QString expected = Reference("[S]\nk=" + tg::ini::StorableValue(value).toUtf8(), "S", "k", def);
        ASSERT_EQ(tg::ini::Read(*written, section, key, def), expected) << text.toHex().toStdString();
        ASSERT_EQ(tg::ini::Write(*written, section, key, value), *written)
            << "a second write changes nothing";
        for (const char* s : kSections)
            for (const char* k : kKeys) {
                // Compared without case, because writing "K" also changes what "k" reads.
                if (section.compare(QString::fromUtf8(s), Qt::CaseInsensitive) == 0 &&
                    key.compare(QString::fromUtf8(k), Qt::CaseInsensitive) == 0)
                    continue;
                // If the value with "[Z]" were stored with its line breaks, key k in section Z
                // would now read "forged" instead of what it read before.
                ASSERT_EQ(tg::ini::Read(*written, QString::fromUtf8(s), QString::fromUtf8(k), def),
                          tg::ini::Read(text, QString::fromUtf8(s), QString::fromUtf8(k), def))
                    << "other keys unchanged, none forged by a line break in the value";
            }
    }
}

TEST(IniCorpus, FilesOnDiskReadAndWriteAsTheirText) {
    QTemporaryDir dir;
    std::mt19937 rng(77);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        const QByteArray text = Generate(rng);
        const QString path = dir.filePath(QStringLiteral("f%1.log").arg(i));
        {
            // The inner scope closes the file, so its bytes are flushed before TIniFile opens it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("TMainScope", "Tempo_Position", "d"),
                  tg::ini::Read(text, "TMainScope", "Tempo_Position", "d"));
        // One file in four is also written, and must end up byte for byte as the in-memory Write
        // makes it.
        if (i % 4 == 0) {
            ASSERT_TRUE(ini.WriteString("A", "k", "new"));
            ASSERT_TRUE(ini.UpdateFile());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), *tg::ini::Write(text, "A", "k", "new"));
        }
    }
}

} // namespace
