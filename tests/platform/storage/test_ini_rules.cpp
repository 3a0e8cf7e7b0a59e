// The INI text rules, on byte strings: what a read finds and exactly which
// bytes a write changes.

#include "platform/storage/IniFile.h"

#include <gtest/gtest.h>

namespace {

// The array ends at the first zero byte of the literal, so a case cannot hold an embedded NUL. An
// empty literal gives an empty array, which stands for an empty file.
QByteArray Bytes(const char* s) {
    return QByteArray(s);
}

// Texts before and after are compared as raw bytes, so line breaks and a byte order mark count.
// Section, key and value are decoded from UTF-8 before the call.
struct WriteCase {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// A replacement keeps the line up to and including its = and swaps the rest up to the line break.
// Thus "  k = old value \r\n" with the value "new" becomes "  k =new\r\n": the blanks before the =
// stay, those around the old value go. An insertion lands after the last non-blank, non-comment
// line of the section, or right after the header if there is none.
const WriteCase kWrites[] = {
    {"replaces in place, names matched without regard to case",
     "[TMainScope]\nTempo_Position=5\nlala_Value=2\n", "tmainscope", "TEMPO_POSITION", "30",
     "[TMainScope]\nTempo_Position=30\nlala_Value=2\n"},
    {"appends after the section's last key, before the blank line and comment leading to the next section",
     "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
    {"keeps every other line, the key's spelling and blanks, and CRLF byte for byte",
     "; top\r\n[A]\r\n  k = old value \r\nnot a key\r\n[B]\r\nk=b\r\n", "A", "K", "new",
     "; top\r\n[A]\r\n  k =new\r\nnot a key\r\n[B]\r\nk=b\r\n"},
    {"an appended line takes the line break of the line before it", "[A]\r\nx=1\r\n", "A", "y", "2",
     "[A]\r\nx=1\r\ny=2\r\n"},
    {"a missing final line break stays missing", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2"},
    {"a new section goes at the end of the file", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
    {"a new section after a last line without a break", "[A]\r\nx=1", "B", "y", "2",
     "[A]\r\nx=1\r\n[B]\r\ny=2"},
    {"an empty file gets the section and the key", "", "B", "y", "2", "[B]\ny=2\n"},
    {"line breaks in a value are removed so it cannot forge keys or sections", "", "A", "k",
     "LPT1\r\n[Evil]\nVisible=1\r", "[A]\nk=LPT1[Evil]Visible=1\n"},
    {"duplicate keys: the first is replaced", "[A]\nk=1\nk=2\n", "A", "k", "9", "[A]\nk=9\nk=2\n"},
    {"duplicate sections: the key is found in the second", "[A]\nx=1\n[B]\n[a]\nk=2\n", "A", "k", "9",
     "[A]\nx=1\n[B]\n[a]\nk=9\n"},
    {"duplicate sections: a new key goes to the first", "[A]\nx=1\n[B]\n[a]\nk=2\n", "A", "n", "5",
     "[A]\nx=1\nn=5\n[B]\n[a]\nk=2\n"},
    {"a section without keys gets the key right after its header", "[A]\n\n[B]\n", "A", "k", "1",
     "[A]\nk=1\n\n[B]\n"},
    {"a key above every section belongs to none", "k=1\n", "A", "k", "2", "k=1\n[A]\nk=2\n"},
    {"a commented-out key is not the key", "[A]\n;k=1\n", "A", "k", "2", "[A]\nk=2\n;k=1\n"},
    {"an empty value", "[A]\nk=old\n", "A", "k", "", "[A]\nk=\n"},
    {"a byte order mark stays in front", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
    {"lone CR line breaks", "[A]\rk=1\r", "A", "j", "2", "[A]\rk=1\rj=2\r"},
    {"the value is written as given, blanks kept", "[A]\nk=1\n", "A", "k", " two words ",
     "[A]\nk= two words \n"},
    {"lines that are not keys count as the section's content", "[A]\nk=1\njunk\n\n[B]\n", "A", "n", "2",
     "[A]\nk=1\njunk\nn=2\n\n[B]\n"},
};

TEST(IniRules, WriteChangesOnlyWhatItMust) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.what);
        const auto out = tg::ini::Write(Bytes(c.before), QString::fromUtf8(c.section),
                                        QString::fromUtf8(c.key), QString::fromUtf8(c.value));
        // Write returns an optional, so this has to stop the test before the result is
        // dereferenced below.
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, Bytes(c.after));
        // Writing the same again changes nothing.
        EXPECT_EQ(tg::ini::Write(*out, QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                 QString::fromUtf8(c.value)),
                  *out);
    }
}

// Such a name would not read back as itself. Blanks at its ends are trimmed on reading, a ] closes
// the header, an = ends the key, a leading ; makes a comment, a leading [ a header, and a line
// break splits the line.
TEST(IniRules, NamesThatCannotBeWrittenAsSuchAreRefused) {
    const struct {
        const char* section;
        const char* key;
    } bad[] = {{"", "k"},     {"A", ""},    {" A", "k"}, {"A", "k "}, {"A]", "k"},
               {"A\nB", "k"}, {"A", "k=v"}, {"A", "[k"}, {"A", ";k"}, {"A", "k\r"}};
    // The text already holds section A with key k. A Write that trimmed " A" or "k " instead of
    // refusing it would find that key and return a text, which the check below would catch.
    for (const auto& b : bad) {
        // The std::string comes first so that + joins text; two char pointers cannot be added.
        SCOPED_TRACE(std::string(b.section) + " / " + b.key);
        const auto out =
            tg::ini::Write("[A]\nk=1\n", QString::fromUtf8(b.section), QString::fromUtf8(b.key), "x");
        EXPECT_FALSE(out.has_value());
    }
}

// In the expected field an empty string and nullptr differ: the first means the key was found with
// nothing after its =, the second that the search failed.
struct ReadCase {
    const char* what;
    const char* text;
    const char* section;
    const char* key;
    const char* expected; // nullptr: the default
};

// The search does not stop at the first section of the right name. With x under the first [A] and
// k=3 under a later [A], reading k gives 3; if both hold k, the earlier one wins.
const ReadCase kReads[] = {
    {"blanks around the value are removed", "[A]\nk=  v v \t\n", "A", "k", "v v"},
    {"names match without regard to case", "[tmainscope]\nRADIO5_CHECKED=True\n", "TMainScope",
     "Radio5_Checked", "True"},
    {"non-ASCII names too", "[Secção]\nchave=ação\n", "SECÇÃO", "CHAVE", "ação"},
    {"missing key", "[A]\nk=1\n", "A", "j", nullptr},
    {"missing section", "[A]\nk=1\n", "B", "k", nullptr},
    {"a key above every section", "k=1\n[A]\n", "A", "k", nullptr},
    {"a key of another section", "[A]\n[B]\nk=1\n", "A", "k", nullptr},
    {"first of duplicate keys", "[A]\nk=1\nk=2\n[a]\nk=3\n", "A", "k", "1"},
    {"a key in the second of duplicate sections", "[A]\nx=1\n[B]\n[A]\nk=3\n", "A", "k", "3"},
    {"the value may hold =", "[A]\nk=a=b\n", "A", "k", "a=b"},
    {"CRLF", "[A]\r\nk=1\r\n", "A", "k", "1"},
    {"lone CR", "[A]\rk=1\rj=2", "A", "j", "2"},
    {"blanks around names, text after the header", "  [ A ]  junk\n  k \t= 1\n", "A", "k", "1"},
    {"a header without its ] still starts a section", "[A]\nk=1\n[B\nj=2\n", "A", "j", nullptr},
    {"... named by the rest of its line", "[A]\nk=1\n[B\nj=2\n", "B", "j", "2"},
    {"a commented-out key", "[A]\n;k=1\n", "A", "k", nullptr},
    {"an empty value is a value, not the default", "[A]\nk=\n", "A", "k", ""},
    {"a byte order mark before the first header", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "1"},
    {"no final line break", "[A]\nk=last", "A", "k", "last"},
    {"a key without = is no key", "[A]\nk\n", "A", "k", nullptr},
};

TEST(IniRules, ReadFindsTheFirstMatchingKeyOrGivesTheDefault) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.what);
        // No row contains the text "<default>", so getting it back proves that the key was not
        // found.
        const QString got = tg::ini::Read(Bytes(c.text), QString::fromUtf8(c.section),
                                          QString::fromUtf8(c.key), QStringLiteral("<default>"));
        // The null check matters: fromUtf8 of nullptr gives a null string, which compares equal to
        // an empty one and would blur a missing key with an empty value.
        EXPECT_EQ(got, c.expected ? QString::fromUtf8(c.expected) : QStringLiteral("<default>"));
    }
}

TEST(IniRules, ReadCutsValuesToTheirFirst1023Characters) {
    // This makes 1025 characters: 1022 times a, then bcd. A cut at 1023 keeps the b and drops cd.
    const QByteArray longValue = QByteArray(1022, 'a') + "bcd";
    // The second row shows that blanks are trimmed before the cut: if its three leading blanks
    // counted, only 1020 of the a's would fit. In the last row the emoji takes units 1023 and
    // 1024, so the limit falls inside it and the whole character is dropped, leaving 1022.
    struct {
        QByteArray value;
        QString expected;
    } cases[] = {
        {QByteArray(1023, 'x'), QString(1023, QLatin1Char('x'))},
        {"   " + longValue + "   ", QString(1022, QLatin1Char('a')) + QLatin1Char('b')},
        {QByteArray(5000, 'y'), QString(1023, QLatin1Char('y'))},
        // The cut never splits a character made of two UTF-16 units.
        {QByteArray(1022, 'z') + "\xF0\x9F\x98\x80", QString(1022, QLatin1Char('z'))},
    };
    for (const auto& c : cases) {
        const QString got = tg::ini::Read("[A]\nk=" + c.value + "\n", "A", "k", "");
        // The sizes are compared first so that a failure shows two numbers, not just two very long
        // strings.
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(IniRules, WhatIsWrittenReadsBack) {
    const QString values[] = {"LPT4", "", "  padded  ", "a=b;c [d]", "ação", "line\nbreak\r\nhere"};
    // The text is carried from one value to the next. The first pass creates the section and its
    // key, the later ones replace that same line, also after an empty value.
    QByteArray text = "; settings\n[Other]\nk=other\n";
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        // The result is dereferenced unchecked, which relies on both names being ones that Write
        // accepts.
        text = *tg::ini::Write(text, "TMainScope", "ComboParalela_Text", v);
        // Reading back loses what the format cannot hold: "  padded  " returns as "padded", and
        // the value with line breaks returns as "linebreakhere".
        EXPECT_EQ(tg::ini::Read(text, "TMainScope", "ComboParalela_Text", "<none>"),
                  tg::ini::StorableValue(v).trimmed());
        // A damaged neighbour would show here, since the other section lies before the rewritten
        // one in the same text.
        EXPECT_EQ(tg::ini::Read(text, "Other", "k", "<none>"), "other");
    }
}

} // namespace
