// The settings file on disk: created when needed, replaced atomically, and
// never left truncated or half written by a failed or interrupted save.

#include "platform/storage/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("tensio.log")) const { return dir.filePath(name); }

    static void Put(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray Get(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Everything in the folder, hidden files included (a stray temporary file would show here).
    QStringList Entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

const QByteArray kOld = "; kept\r\n[TMainScope]\r\nFlags=0\r\nComboParalela_Text=LPT2\r\n";

TEST_F(IniFileTest, ReadsTheDefaultWithoutAFileAndCreatesTheFileOnWrite) {
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("TMainScope", "Flags", "d"), "d");
    EXPECT_TRUE(ini.WriteString("TMainScope", "Flags", "0"));
    EXPECT_TRUE(ini.WriteString("TMainScope", "ShowCmd", "1"));
    EXPECT_EQ(Get(Path()), "[TMainScope]\nFlags=0\nShowCmd=1\n");
    EXPECT_EQ(ini.ReadString("tmainscope", "showcmd", "d"), "1");
    EXPECT_EQ(Entries(), QStringList{"tensio.log"});
}

TEST_F(IniFileTest, AWriteChangesOnlyItsKeyAndKeepsTheFileMode) {
    Put(Path(), kOld);
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
    TIniFile ini(Path());
    EXPECT_TRUE(ini.WriteString("TMainScope", "comboparalela_text", "LPT4"));
    EXPECT_EQ(Get(Path()), "; kept\r\n[TMainScope]\r\nFlags=0\r\nComboParalela_Text=LPT4\r\n");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), QStringList{"tensio.log"});
}

TEST_F(IniFileTest, AFailedWriteLeavesThePreviousFileIntactAndNoTemporaryFile) {
    // A write that fails part-way, like a full disk, or one that gives up.
    const struct {
        const char* what;
        int failAfterBytes;
        int error;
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
        EXPECT_TRUE(ini.WriteString("TMainScope", "Flags", "2")) << "a write before the failure";
        const QByteArray before = Get(Path());
        int written = 0;
        ini.setWriteFunction([&](int fd, const void* data, size_t size) -> ssize_t {
            const size_t room = static_cast<size_t>(f.failAfterBytes - written);
            if (room == 0) {
                errno = f.error;
                return f.returnZero ? 0 : -1;
            }
            const ssize_t n = ::write(fd, data, std::min(size, room));
            written += static_cast<int>(n);
            return n;
        });
        EXPECT_FALSE(ini.WriteString("TMainScope", "ComboParalela_Text", "LPT3"));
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
    ini.setWriteFunction([&calls](int fd, const void* data, size_t size) -> ssize_t {
        if (++calls % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 5));
    });
    EXPECT_TRUE(ini.WriteString("TMainScope", "Visible", "0"));
    EXPECT_EQ(Get(Path()), kOld + "Visible=0\r\n");
}

TEST_F(IniFileTest, AProcessKilledInTheMiddleOfASaveLeavesThePreviousFile) {
    Put(Path(), kOld);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TIniFile ini(Path());
        ini.setWriteFunction([](int fd, const void* data, size_t size) -> ssize_t {
            (void)!::write(fd, data, size / 2);
            ::_exit(3); // dies with the temporary file half written
        });
        ini.WriteString("TMainScope", "ComboParalela_Text", "LPT1");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3) << "the save was interrupted";
    EXPECT_EQ(Get(Path()), kOld);
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("TMainScope", "ComboParalela_Text", ""), "LPT2");
    EXPECT_TRUE(ini.WriteString("TMainScope", "ComboParalela_Text", "LPT3")) << "the next save goes through";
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
        QFile::remove(c.file);
        if (c.seed)
            Put(c.file, kOld);
        ASSERT_EQ(::chmod(QFile::encodeName(c.chmodPath).constData(), c.mode), 0);
        TIniFile ini(c.file);
        EXPECT_FALSE(ini.WriteString("TMainScope", "Visible", "0"));
        EXPECT_EQ(Get(c.file), c.seed ? kOld : QByteArray("<missing>"));
        ::chmod(QFile::encodeName(c.chmodPath).constData(), 0755);
    }
}

TEST_F(IniFileTest, WhatCannotBeReadIsNotOverwritten) {
    // A folder where the file should be, and a missing folder.
    ASSERT_TRUE(QDir().mkpath(Path("tensio.log")));
    TIniFile folder(Path());
    EXPECT_EQ(folder.ReadString("TMainScope", "Flags", "d"), "d");
    EXPECT_FALSE(folder.WriteString("TMainScope", "Flags", "0"));
    EXPECT_TRUE(QFileInfo(Path()).isDir());

    TIniFile nowhere(dir.filePath("missing/tensio.log"));
    EXPECT_FALSE(nowhere.WriteString("TMainScope", "Flags", "0"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

TEST_F(IniFileTest, ASymbolicLinkKeepsPointingAtTheUpdatedFile) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("real")));
    const QString target = dir.filePath("real/settings.ini");
    Put(target, kOld);
    ASSERT_TRUE(QFile::link(target, Path()));
    TIniFile ini(Path());
    EXPECT_TRUE(ini.WriteString("TMainScope", "Flags", "2"));
    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
    EXPECT_TRUE(Get(target).contains("Flags=2\r\n"));
}

TEST_F(IniFileTest, InvalidNamesAreRefusedWithoutTouchingTheFile) {
    Put(Path(), kOld);
    TIniFile ini(Path());
    EXPECT_FALSE(ini.WriteString("TMainScope", "Evil\n[X]", "1"));
    EXPECT_EQ(Get(Path()), kOld);
}

} // namespace
