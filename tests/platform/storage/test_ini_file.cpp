// The settings file on disk: read once, created when needed, replaced
// atomically with all its changes at once, never left truncated or half
// written by a failed or interrupted save, and never read or replaced when
// it is not a regular file of a sane size.

#include "platform/storage/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own,
// which goes away with the fixture.
class IniFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("tensio.log")) const { return dir.filePath(name); }

    // Replaces whatever the file held, and closes it on return so the bytes are there for the next
    // reader. A failed assertion leaves only this helper; the calling test goes on.
    static void Put(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The marker keeps a file that cannot be opened apart from one that is empty.
    static QByteArray Get(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Everything in the folder, hidden files included (a stray temporary file would show here).
    QStringList Entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // One key changed and written out, as a save of one key would.
    static bool Save(TIniFile& ini, const char* section, const char* key, const char* value) {
        // A refused WriteString stops here, so UpdateFile is not called.
        return ini.WriteString(section, key, value) && ini.UpdateFile();
    }

    QTemporaryDir dir;
};

// 56 bytes with CRLF line ends, a comment and a mixed-case key, so that a save which normalises
// any of these shows up in a byte comparison.
const QByteArray kOld = "; kept\r\n[TMainScope]\r\nFlags=0\r\nComboParalela_Text=LPT2\r\n";

TEST_F(IniFileTest, ReadsTheDefaultWithoutAFileAndCreatesTheFileOnWrite) {
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("TMainScope", "Flags", "d"), "d");
    EXPECT_TRUE(Save(ini, "TMainScope", "Flags", "0"));
    EXPECT_TRUE(Save(ini, "TMainScope", "ShowCmd", "1"));
    // A file made from nothing gets plain newlines, and the second save adds its key to the
    // section the first one created.
    EXPECT_EQ(Get(Path()), "[TMainScope]\nFlags=0\nShowCmd=1\n");
    EXPECT_EQ(ini.ReadString("tmainscope", "showcmd", "d"), "1");
    EXPECT_EQ(Entries(), QStringList{"tensio.log"});
}

TEST_F(IniFileTest, AWriteChangesOnlyItsKeyAndKeepsTheFileMode) {
    Put(Path(), kOld);
    // A mode that a newly created file would not normally get, so it survives the replacement only
    // if the save carries it over.
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
    TIniFile ini(Path());
    // The key is given in lower case; the line found must keep its own spelling and change only
    // after the equals sign.
    EXPECT_TRUE(Save(ini, "TMainScope", "comboparalela_text", "LPT4"));
    EXPECT_EQ(Get(Path()), "; kept\r\n[TMainScope]\r\nFlags=0\r\nComboParalela_Text=LPT4\r\n");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), QStringList{"tensio.log"});
}

TEST_F(IniFileTest, AFailedWriteLeavesThePreviousFileIntactAndNoTemporaryFile) {
    // A write that fails part-way, like a full disk, or one that gives up.
    const struct {
        const char* what;
        // How many bytes are accepted before the failure: of the 56 in kOld, 28 for the first
        // case, none for the second and 18 for the third.
        int failAfterBytes;
        int error;
        // A write that returns 0 sets no errno, yet the save must still end, fail and leave a
        // message.
        bool returnZero;
    } failures[] = {
        {"disk full after half the file", static_cast<int>(kOld.size() / 2), ENOSPC, false},
        {"error before any byte", 0, EIO, false},
        {"device stops taking bytes", static_cast<int>(kOld.size() / 3), 0, true},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        Put(Path(), kOld);
        TIniFile ini(Path());
        // Only the later save may be lost, so the text to compare with is taken after this one and
        // not from kOld.
        EXPECT_TRUE(Save(ini, "TMainScope", "Flags", "2")) << "a write before the failure";
        const QByteArray before = Get(Path());
        int written = 0;
        ini.setWriteFunction([&](int fd, const void* data, size_t size) -> ssize_t {
            // The room left shrinks across calls. With 28 bytes allowed, a first write of 56 is
            // cut to 28, and the next call finds no room and fails.
            const size_t room = static_cast<size_t>(f.failAfterBytes - written);
            if (room == 0) {
                errno = f.error;
                return f.returnZero ? 0 : -1;
            }
            const ssize_t n = ::write(fd, data, std::min(size, room));
            written += static_cast<int>(n);
            return n;
        });
        EXPECT_FALSE(Save(ini, "TMainScope", "ComboParalela_Text", "LPT3"));
        EXPECT_FALSE(ini.LastError().isEmpty());
        EXPECT_EQ(Get(Path()), before) << "keys written before the failure stay written";
        EXPECT_TRUE(before.contains("Flags=2"));
        EXPECT_EQ(Entries(), QStringList{"tensio.log"});
    }
}

TEST_F(IniFileTest, ShortWritesAreCompleted) {
    Put(Path(), kOld);
    TIniFile ini(Path());
    int calls = 0;
    // Each third call is interrupted before it writes anything and the others take 5 bytes at
    // most. The 67 bytes of the new text need 14 accepted writes, so the save must go on from
    // where it stopped and retry on EINTR.
    ini.setWriteFunction([&calls](int fd, const void* data, size_t size) -> ssize_t {
        if (++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 5));
    });
    EXPECT_TRUE(Save(ini, "TMainScope", "Visible", "0"));
    // The new key lands at the end of its section and takes over the CRLF ending of the lines
    // around it.
    EXPECT_EQ(Get(Path()), kOld + "Visible=0\r\n");
}

TEST_F(IniFileTest, AProcessKilledInTheMiddleOfASaveLeavesThePreviousFile) {
    Put(Path(), kOld);
    // The save runs in a child process so that it can really die halfway while the parent looks at
    // what is left on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TIniFile ini(Path());
        // _exit skips destructors. A normal end of the child would run its copy of the fixture's
        // cleanup and delete the folder the parent still needs.
        ini.setWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
            (void)!::write(fd, data, size / 2);
            ::_exit(3); // dies with the temporary file half written
        });
        Save(ini, "TMainScope", "ComboParalela_Text", "LPT1");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 would mean that Save returned without being cut short, and the checks below would
    // then prove nothing.
    ASSERT_EQ(WEXITSTATUS(status), 3) << "the save was interrupted";
    EXPECT_EQ(Get(Path()), kOld);
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("TMainScope", "ComboParalela_Text", ""), "LPT2");
    // Whatever the dead process left in the folder must not get in the way of a new save.
    EXPECT_TRUE(Save(ini, "TMainScope", "ComboParalela_Text", "LPT3")) << "the next save goes through";
    EXPECT_EQ(ini.ReadString("TMainScope", "ComboParalela_Text", ""), "LPT3");
}

TEST_F(IniFileTest, ReadOnlyFilesAndFoldersAreNotWritten) {
    // Checked by the permission bits, so it holds for root too.
    const QString sub = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkpath(sub));
    const struct {
        const char* what;
        QString file;
        bool seed;
        // The path that loses its write permission: the file itself in the first case, its folder
        // in the other two. A rename needs write permission on the folder only, so a read-only
        // file is kept just because the save looks at the file's own bits.
        QString chmodPath;
        mode_t mode;
    } cases[] = {
        {"read-only file", Path("ro-file.log"), true, Path("ro-file.log"), 0444},
        {"read-only folder, no file yet", sub + "/tensio.log", false, sub, 0555},
        {"read-only folder, file there", sub + "/tensio.log", true, sub, 0555},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(QFile::encodeName(sub).constData(), 0755);
        // The folder was made writable again just above; under mode 0555 left by an earlier case,
        // an ordinary user could not remove or create files in it.
        QFile::remove(c.file);
        if (c.seed)
            Put(c.file, kOld);
        ASSERT_EQ(::chmod(QFile::encodeName(c.chmodPath).constData(), c.mode), 0);
        TIniFile ini(c.file);
        EXPECT_FALSE(Save(ini, "TMainScope", "Visible", "0"));
        // Both modes still allow reading, so the content can be checked before the permissions are
        // restored.
        EXPECT_EQ(Get(c.file), c.seed ? kOld : QByteArray("<missing>"));
        ::chmod(QFile::encodeName(c.chmodPath).constData(), 0755);
    }
}

TEST_F(IniFileTest, WhatCannotBeReadIsNotOverwritten) {
    // A folder where the file should be, and a missing folder.
    ASSERT_TRUE(QDir().mkpath(Path("tensio.log")));
    // Reading falls back to the default, but the save must fail rather than treat the unreadable
    // path as an empty file.
    TIniFile folder(Path());
    EXPECT_EQ(folder.ReadString("TMainScope", "Flags", "d"), "d");
    EXPECT_FALSE(Save(folder, "TMainScope", "Flags", "0"));
    EXPECT_TRUE(QFileInfo(Path()).isDir());

    // A save creates the file but not the folders above it.
    TIniFile nowhere(dir.filePath("missing/tensio.log"));
    EXPECT_FALSE(Save(nowhere, "TMainScope", "Flags", "0"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

TEST_F(IniFileTest, ASymbolicLinkKeepsPointingAtTheUpdatedFile) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real")));
    const QString target = dir.filePath("real/settings.ini");
    Put(target, kOld);
    ASSERT_TRUE(QFile::link(target, Path()));
    TIniFile ini(Path());
    EXPECT_TRUE(Save(ini, "TMainScope", "Flags", "2"));
    // Renaming a new file over the link itself would turn it into a plain file and leave the
    // target with the old settings.
    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
    EXPECT_TRUE(Get(target).contains("Flags=2\r\n"));
}

// A chain of links, relative and absolute: the file at its end is the one
// replaced, and every link stays a link to the next.
TEST_F(IniFileTest, AChainOfLinksLeadsToTheFileAtItsEnd) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real/deeper")));
    const QString target = dir.filePath("real/deeper/settings.ini");
    Put(target, kOld);
    // A relative target counts from the folder that holds the link, not from the working
    // directory: this one leads to real/deeper/settings.ini.
    ASSERT_TRUE(QFile::link("deeper/settings.ini", dir.filePath("real/middle.ini"))); // relative
    // The chain now runs from tensio.log to first.ini, then real/middle.ini, then
    // real/deeper/settings.ini, so resolving a single step would replace a link.
    ASSERT_EQ(::symlink("real/middle.ini", QFile::encodeName(dir.filePath("first.ini")).constData()), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("first.ini"), Path())); // absolute
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("TMainScope", "Flags", "d"), "0");
    EXPECT_TRUE(Save(ini, "TMainScope", "Flags", "2"));
    EXPECT_TRUE(Get(target).contains("Flags=2\r\n")) << Get(target).constData();
    for (const char* link : {"real/middle.ini", "first.ini", "tensio.log"})
        EXPECT_TRUE(QFileInfo(dir.filePath(QString::fromLatin1(link))).isSymLink()) << link;
    EXPECT_EQ(QFileInfo(Path()).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(QDir(dir.filePath("real/deeper")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"settings.ini"})
        << "no temporary file left";

    // A link to a file not made yet: the file is made where it points.
    ASSERT_EQ(::symlink("real/new.ini", QFile::encodeName(dir.filePath("pending.ini")).constData()), 0);
    // The target does not exist, so the file opens as empty settings and the first save creates
    // real/new.ini.
    TIniFile fresh(dir.filePath("pending.ini"));
    EXPECT_TRUE(Save(fresh, "TMainScope", "Flags", "3"));
    EXPECT_TRUE(QFileInfo(dir.filePath("pending.ini")).isSymLink());
    EXPECT_TRUE(Get(dir.filePath("real/new.ini")).contains("Flags=3"));
}

TEST_F(IniFileTest, InvalidNamesAreRefusedWithoutTouchingTheFile) {
    Put(Path(), kOld);
    TIniFile ini(Path());
    // Stored as it stands, the line break in the key would start a new section named X.
    EXPECT_FALSE(Save(ini, "TMainScope", "Evil\n[X]", "1"));
    EXPECT_EQ(Get(Path()), kOld);
}

TEST_F(IniFileTest, TheFileIsReadOnceAndAllChangesGoInOneReplace) {
    Put(Path(), kOld);
    TIniFile ini(Path());
    Put(Path(), "[TMainScope]\nFlags=9\n"); // changed on disk after the read
    // The constructor has already read the file, so the 9 now on disk is not seen.
    EXPECT_EQ(ini.ReadString("TMainScope", "Flags", "d"), "0") << "reads come from the one read";

    Put(Path(), kOld);
    TIniFile save(Path());
    int replaces = 0;
    // Counts calls to write. Each takes the whole text offered, so saving the five keys one at a
    // time would give five calls instead of one.
    save.setWriteFunction([&replaces](int fd, const void* data, size_t size) -> ssize_t {
        ++replaces;
        return ::write(fd, data, size);
    });
    for (const char* key : {"Flags", "ShowCmd", "NormPos", "Visible", "Tempo_Position"})
        ASSERT_TRUE(save.WriteString("TMainScope", key, "7"));
    EXPECT_EQ(Get(Path()), kOld) << "nothing reaches the disk before the update";
    ASSERT_TRUE(save.UpdateFile());
    EXPECT_EQ(replaces, 1);
    // Flags changes where it stands; the other four keys are added after the last line of the
    // section, in the order they were written.
    EXPECT_EQ(Get(Path()), "; kept\r\n[TMainScope]\r\nFlags=7\r\nComboParalela_Text=LPT2\r\nShowCmd=7\r\n"
                           "NormPos=7\r\nVisible=7\r\nTempo_Position=7\r\n");

    // A full disk in the middle: none of the changes, the old file whole.
    Put(Path(), kOld);
    TIniFile full(Path());
    for (const char* key : {"Flags", "ShowCmd", "Visible"})
        ASSERT_TRUE(full.WriteString("TMainScope", key, "5"));
    // Takes 4 bytes at a time and fails once 4 or fewer are left. The new text has 78 bytes, so 19
    // writes store 76 and the last 2 are refused: even a nearly complete temporary file must not
    // replace the old one.
    full.setWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
        if (size > 4) {
            (void)!::write(fd, data, 4);
            return 4;
        }
        errno = ENOSPC;
        return -1;
    });
    EXPECT_FALSE(full.UpdateFile());
    // The message must carry the error of the failed write, not one set by the cleanup that
    // follows it.
    EXPECT_TRUE(full.LastError().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_EQ(Get(Path()), kOld);
    EXPECT_EQ(Entries(), QStringList{"tensio.log"});
}

TEST_F(IniFileTest, WhatIsNotARegularFileOfASaneSizeIsRefusedUntouched) {
    // Each must be refused at once: not read (no memory grows), not opened
    // where opening blocks (a FIFO with no writer), and never replaced.
    const QByteArray huge(int(TIniFile::MaxFileSize) + 1, 'x');
    const struct {
        const char* what;
        // Runs inside the loop, after the path has been cleared. A failed assertion in it leaves
        // the lambda only, not the test.
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(Path()).constData(), 0600), 0); }},
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link("/dev/zero", Path())); }},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(Path())); }},
        {"a file over the limit", [&] { Put(Path(), "[TMainScope]\nFlags=2\n" + huge); }},
        {"a link to a file over the limit",
         [&] {
             Put(Path("big.ini"), huge);
             ASSERT_TRUE(QFile::link(Path("big.ini"), Path()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case made: this call removes a folder, the next one a FIFO, a
        // plain file or a link, without touching what the link points to.
        QDir(Path()).removeRecursively();
        QFile::remove(Path());
        QFile::remove(Path("big.ini"));
        c.make();
        const QFileInfo before(Path());
        TIniFile ini(Path());
        EXPECT_TRUE(ini.Refused());
        EXPECT_TRUE(ini.LastError().startsWith(Path())) << ini.LastError().toStdString();
        EXPECT_EQ(ini.ReadString("TMainScope", "Flags", "d"), "d");
        // Changes are still accepted in memory after a refusal; it is UpdateFile that must fail,
        // so a caller has to check its result.
        EXPECT_TRUE(ini.WriteString("TMainScope", "Flags", "0"));
        EXPECT_FALSE(ini.UpdateFile());
        const QFileInfo after(Path());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.size(), before.size());
    }
    // Right at the limit is still a settings file.
    QFile::remove(Path());
    Put(Path(), "[TMainScope]\nFlags=2\n;" + QByteArray(int(TIniFile::MaxFileSize) - 22, 'x'));
    ASSERT_EQ(QFileInfo(Path()).size(), TIniFile::MaxFileSize);
    TIniFile ini(Path());
    EXPECT_FALSE(ini.Refused());
    EXPECT_EQ(ini.ReadString("TMainScope", "Flags", "d"), "2");
}

} // namespace
