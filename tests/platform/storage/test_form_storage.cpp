// The form storage against a fake main window: what the first close writes,
// what a show restores and in which order, the save on destroy, the window
// placement, and a settings folder that cannot be written.

#include "FakeForm.h"

#include "platform/storage/IniFile.h"
#include "support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text names the file without its folder and is compared as a whole.
const QString kMessage = QStringLiteral("Unable to write to tensio.log");

// Placement keys carry the size of the primary screen, for example (1920x1080). It is the full
// screen, not the part left free by panels.
QString Suffix() {
    const QSize s = QGuiApplication::primaryScreen()->geometry().size();
    return QStringLiteral("(%1x%2)").arg(s.width()).arg(s.height());
}

// Turns a snapshot into one line, so that two can be compared and a failure prints readable text.
// Booleans appear as 1 and 0: the form's own values give "LPT1 1 1 1 0".
std::string Show(const Snapshot& s) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(s.combo)
        .arg(s.tempo)
        .arg(s.lala)
        .arg(s.radio5)
        .arg(s.radio50)
        .toStdString();
}

// Leaves out the active flag, which depends on focus and would make the comparisons fail at
// random.
Qt::WindowStates StateOf(const QWidget& w) {
    return w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

class FormStorageTest : public ::testing::Test {
protected:
    // Points the configuration folder at a temporary one, so that no test reads or writes the
    // user's own settings. This has to happen before a form is shown.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Asked separately because qgetenv returns an empty value both for an unset variable and
        // for an empty one, and TearDown has to tell them apart.
        hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    }
    // Folder permissions come back first: a test that stops early can leave the folder at 0555,
    // and the temporary folder could then not be emptied. If the folder does not exist the chmod
    // simply fails, which does no harm.
    void TearDown() override {
        ::chmod(QFile::encodeName(Folder()).constData(), 0755);
        if (hadConfigHome)
            qputenv("XDG_CONFIG_HOME", oldConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString Folder() const { return home.filePath(QStringLiteral("tensiograf")); }
    QString File() const { return Folder() + QStringLiteral("/tensio.log"); }

    // Replaces the whole file, and the bytes are on disk when the function returns, because the
    // QFile closes as it goes out of scope. A failing ASSERT leaves only this helper, not the test
    // that called it.
    void Seed(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(Folder()));
        QFile f(File());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The marker keeps a missing file apart from an empty one.
    QByteArray Content() const {
        QFile f(File());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Opens the file anew on each call, so it shows what is stored now and not what a form
    // believes it saved.
    QString Value(const char* key) const {
        return TIniFile(File()).ReadString(QStringLiteral("TMainScope"), QString::fromLatin1(key),
                                           QStringLiteral("<missing>"));
    }

    QTemporaryDir home;
    RecordingMessages boxes;

private:
    bool hadConfigHome = false;
    QByteArray oldConfigHome;
};

TEST_F(FormStorageTest, TheFileLivesInTheConfigFolder) {
    TMainScope form;
    EXPECT_EQ(form.FormStorage1->IniSection(), "TMainScope");
    EXPECT_EQ(form.FormStorage1->FilePath(), File());
    qunsetenv("XDG_CONFIG_HOME");
    // The same form gives another path after the variable changed, so the folder is looked up on
    // each call and not fixed at construction.
    EXPECT_EQ(form.FormStorage1->FilePath(), QDir::homePath() + "/.config/tensiograf/tensio.log");
    qputenv("XDG_CONFIG_HOME", "relative/path"); // not absolute: ignored
    EXPECT_EQ(form.FormStorage1->FilePath(), QDir::homePath() + "/.config/tensiograf/tensio.log");
}

TEST_F(FormStorageTest, FirstCloseWithoutAFileWritesTheTwelveKeysInOrder) {
    {
        TMainScope form;
        form.show();
        const QRect n = form.normalGeometry();
        // Stored as left, top, right, bottom, with right = left + width. QRect::right() is one
        // less and would not match.
        const QString rect = QStringLiteral("%1,%2,%3,%4")
                                 .arg(n.left())
                                 .arg(n.top())
                                 .arg(n.left() + n.width())
                                 .arg(n.top() + n.height());
        EXPECT_FALSE(form.FormStorage1->PlacementRestored());
        form.close();

        // Compared as a whole, so order counts too: placement first, then the stored properties in
        // the order the form lists them. Both positions are written twice, once for this screen
        // size and once plain for use on any other.
        const QStringList expected = {
            "[TMainScope]",
            "Flags=0",
            "ShowCmd=1",
            "MinMaxPos" + Suffix() + "=-1,-1,-1,-1",
            "MinMaxPos=-1,-1,-1,-1",
            "NormPos" + Suffix() + "=" + rect,
            "NormPos=" + rect,
            "Visible=0",
            "ComboParalela_Text=LPT1",
            "Tempo_Position=1",
            "lala_Value=1",
            "Radio5_Checked=True",
            "Radio50_Checked=False",
        };
        EXPECT_EQ(QString::fromUtf8(Content()), expected.join('\n') + '\n');
        EXPECT_TRUE(form.fileExistedAtFormClose) << "saved before the form's own close handling";
        EXPECT_EQ(form.log, QStringList({"FormShow", "FormClose"}));
        EXPECT_TRUE(form.FormStorage1->Saved());
    }
    EXPECT_TRUE(Content().contains("Visible=0\n")) << "the destroy after a close writes nothing";
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(FormStorageTest, NothingIsWrittenBeforeTheFormWasShown) {
    {
        TMainScope form;
        // Saving depends on the form having been shown. Otherwise a form that restored nothing
        // would overwrite the stored values with its defaults. Not even the folder may be created.
        form.close();
    }
    EXPECT_FALSE(QFileInfo::exists(Folder()));
}

TEST_F(FormStorageTest, ShowRestoresTheStoredValuesBeforeTheFormsOwnShowHandling) {
    const struct {
        const char* what;
        const char* body;
        Snapshot expected;
        // Calls expected during the restore, without the closing FormShow. A handler runs only
        // when a value really changes: gain 7 fires once, gain 0 is clamped to the 1 already there
        // and fires nothing. For the 0-50 V case, un-checking Radio5 is silent and checking
        // Radio50 gives the single call.
        QStringList handlers;
    } cases[] = {
        {"no keys: the form's own values", "", {"LPT1", 1, 1, true, false}, {}},
        {"time base limited by the track bar", "Tempo_Position=45\n", {"LPT1", 30, 1, true, false}, {}},
        {"time base not a number gives 0, then 1", "Tempo_Position=0x10\n", {"LPT1", 1, 1, true, false}, {}},
        {"gain 0 gives 1", "lala_Value=0\n", {"LPT1", 1, 1, true, false}, {}},
        {"gain that is a word gives 1", "lala_Value=dez\n", {"LPT1", 1, 1, true, false}, {}},
        {"gain 7 fires the spin edit's change handler",
         "lala_Value= 7 \n",
         {"LPT1", 1, 7, true, false},
         {"lalaChange"}},
        {"0-50 V named in lower case",
         "Radio5_Checked=False\nRadio50_Checked=true\n",
         {"LPT1", 1, 1, false, true},
         {"Radio5Click"}},
        {"both ranges False",
         "Radio5_Checked=False\nRadio50_Checked=FALSE\n",
         {"LPT1", 1, 1, false, false},
         {}},
        {"unknown Boolean words leave the buttons",
         "Radio5_Checked=yes\nRadio50_Checked=1\n",
         {"LPT1", 1, 1, true, false},
         {}},
        {"a port that does not exist is kept as text",
         "ComboParalela_Text=  LPT4 \n",
         {"LPT4", 1, 1, true, false},
         {}},
        {"keys in another case",
         "comboparalela_text=LPT2\nTEMPO_POSITION=12\n",
         {"LPT2", 12, 1, true, false},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites what the previous case saved on closing, so only the keys listed here are
        // present.
        Seed(QByteArray("[TMainScope]\n") + c.body);
        TMainScope form;
        form.show();
        EXPECT_EQ(Show(form.atFormShow), Show(c.expected));
        // FormShow has to be last in the log, which proves that the values were in place before
        // the form's own show handling ran.
        EXPECT_EQ(form.log, QStringList(c.handlers) << "FormShow");

        // Closing writes back what the controls hold.
        form.close();
        // The corrected values are written, not the original text: a stored 45 becomes 30, and the
        // blanks around LPT4 are gone.
        EXPECT_EQ(Value("ComboParalela_Text"), c.expected.combo);
        EXPECT_EQ(Value("Tempo_Position"), QString::number(c.expected.tempo));
        EXPECT_EQ(Value("lala_Value"), QString::number(c.expected.lala));
        EXPECT_EQ(Value("Radio5_Checked"), c.expected.radio5 ? "True" : "False");
        EXPECT_EQ(Value("Radio50_Checked"), c.expected.radio50 ? "True" : "False");
    }
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(FormStorageTest, CloseSavesTheValuesOfThatMomentAndKeepsTheRestOfTheFile) {
    Seed("; written by hand\r\n[Other]\r\nkey=1\r\n\r\n[TMainScope]\r\nTempo_Position=3\r\nUnknown=x\r\n");
    TMainScope form;
    form.show();
    form.Tempo->setPosition(17);
    form.ComboParalela->setText("LPT3");
    form.close();
    const QByteArray content = Content();
    // An existing key changes in place and new keys follow the last line of the section. Comments,
    // other sections and unknown keys keep their bytes, including the CRLF line ends.
    EXPECT_TRUE(content.startsWith(
        "; written by hand\r\n[Other]\r\nkey=1\r\n\r\n[TMainScope]\r\nTempo_Position=17\r\n"
        "Unknown=x\r\nFlags=0\r\n"))
        << content.constData();
    EXPECT_EQ(Value("ComboParalela_Text"), "LPT3");
    EXPECT_FALSE(content.contains("\r\n\n")) << "added lines follow the file's line breaks";
}

TEST_F(FormStorageTest, AFailureWhileRestoringOneValueSkipsOnlyThatValue) {
    Seed("[TMainScope]\nlala_Value=5\nRadio50_Checked=True\nTempo_Position=9\n");
    TMainScope form;
    // The spin edit stores its text before it fires the handler, so the value is already 5 when
    // the exception leaves setValue.
    form.lala->OnChange = [](QObject*) { throw std::runtime_error("handler failed"); };
    // The first four entries cannot be resolved: no such control, no such property, no dot,
    // nothing after the dot. Good entries follow them and the throwing one, so a restore that gave
    // up early would miss Radio50 and Tempo.
    form.FormStorage1->setStoredProps({"Ghost.Text", "Tempo.Nothing", "NoDot", "ComboParalela.", "lala.Value",
                                       "Radio5.Checked", "Radio50.Checked", "Tempo.Position"});
    form.show();
    // Radio5 has no key in the file; it ends up off because checking Radio50 un-checks its
    // siblings.
    EXPECT_EQ(Show(form.atFormShow), Show({"LPT1", 9, 5, false, true}));
    EXPECT_TRUE(boxes.errors.isEmpty());
    form.close();
    // An entry that cannot be resolved is skipped when saving as well, so no empty key appears.
    EXPECT_EQ(Value("Ghost_Text"), "<missing>");
    EXPECT_EQ(Value("Tempo_Position"), "9");
}

TEST_F(FormStorageTest, AFolderThatCannotBeWrittenGivesTheErrorOnCloseAndAgainOnDestroy) {
    const struct {
        const char* what;
        // Prepares one obstacle. The read-only cases need permission bits to be enforced, which
        // they are not for root. In the read-only file case the folder is still writable, so a
        // plain rename over the file would succeed; the expected error means that the file's own
        // permission is respected.
        std::function<void()> setUp;
    } cases[] = {
        {"read-only folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(Folder()));
             ASSERT_EQ(::chmod(QFile::encodeName(Folder()).constData(), 0555), 0);
         }},
        {"read-only file",
         [&] {
             Seed("[TMainScope]\nTempo_Position=5\n");
             ASSERT_EQ(::chmod(QFile::encodeName(File()).constData(), 0444), 0);
         }},
        {"a file where the folder should be",
         [&] {
             QFile f(Folder());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(QFile::encodeName(Folder()).constData(), 0755);
        // Clears what the previous case left, after the chmod above made the folder writable
        // again. Both removals of Folder() are needed, since it can be a folder or, after the last
        // case, a plain file.
        QFile::remove(File());
        QDir(Folder()).removeRecursively();
        QFile::remove(Folder());
        c.setUp();
        const QByteArray before = Content();
        boxes.errors.clear();
        {
            TMainScope form;
            form.show();
            form.close();
            // One message for the whole save, not one per key.
            EXPECT_EQ(boxes.errors, QStringList{kMessage});
            EXPECT_EQ(form.log, QStringList({"FormShow", "FormClose"})) << "closing goes on";
            EXPECT_FALSE(form.FormStorage1->Saved());
        }
        // The failed close left the form unsaved, so the destructor tries again and reports a
        // second time.
        EXPECT_EQ(boxes.errors, QStringList({kMessage, kMessage}));
        EXPECT_EQ(Content(), before);
    }
}

TEST_F(FormStorageTest, DestroyWithoutASaveSinceTheLastRestoreSavesWithVisible1) {
    {
        TMainScope form;
        form.show();
        form.lala->setValue(4);
    }
    // The form was never closed, so the destructor did the saving while the form still counted as
    // visible. A close writes 0 instead.
    EXPECT_EQ(Value("Visible"), "1");
    EXPECT_EQ(Value("lala_Value"), "4");
    EXPECT_EQ(Value("Radio5_Checked"), "True");

    {
        TMainScope form;
        form.show();
        form.close();
        EXPECT_EQ(Value("Visible"), "0");
        form.show(); // shown again: restored again, so the destroy saves again
        form.Tempo->setPosition(8);
    }
    EXPECT_EQ(Value("Visible"), "1");
    EXPECT_EQ(Value("Tempo_Position"), "8");
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(FormStorageTest, ThePlacementSurvivesARestart) {
    // Stored as 100,120,500,420, since 100 + 400 = 500 and 120 + 300 = 420.
    const QRect normal(100, 120, 400, 300);
    const struct {
        const char* what;
        // Runs after setGeometry, so that a maximised or minimised window still has this normal
        // rectangle to store.
        std::function<void(QWidget&)> arrange;
        // 2 when a minimised window would go back to maximised, otherwise 0. ShowCmd alone cannot
        // tell these apart, as both minimised cases store 2.
        const char* flags;
        const char* showCmd;
        Qt::WindowStates restored;
    } cases[] = {
        {"normal", [](QWidget&) {}, "0", "1", Qt::WindowNoState},
        {"maximised", [](QWidget& w) { w.showMaximized(); }, "0", "3", Qt::WindowMaximized},
        {"minimised", [](QWidget& w) { w.showMinimized(); }, "0", "2", Qt::WindowMinimized},
        {"minimised from maximised",
         [](QWidget& w) {
             w.showMaximized();
             w.showMinimized();
         },
         "2", "2", Qt::WindowMinimized | Qt::WindowMaximized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the first form would restore the state saved by the previous case before
        // being arranged.
        QFile::remove(File());
        {
            TMainScope form;
            form.show();
            form.setGeometry(normal);
            c.arrange(form);
            form.close();
        }
        EXPECT_EQ(Value("Flags"), c.flags);
        EXPECT_EQ(Value("ShowCmd"), c.showCmd);
        EXPECT_EQ(Value("NormPos"), "100,120,500,420");
        EXPECT_EQ(Value(("NormPos" + Suffix()).toLatin1().constData()), "100,120,500,420");

        TMainScope form;
        form.show();
        EXPECT_TRUE(form.FormStorage1->PlacementRestored());
        // A second form reads the file as a restarted program would. The state and the normal
        // rectangle must both come back, so un-maximising later returns to the right place.
        EXPECT_EQ(StateOf(form), c.restored);
        EXPECT_EQ(form.normalGeometry(), normal);
    }
}

TEST_F(FormStorageTest, TheStoredRectangleIsReadFromTheKeysAsDescribed) {
    const QString s = Suffix();
    // The size of all screens together, which is the upper limit for a restored window.
    const QSize desktop = QGuiApplication::primaryScreen()->virtualGeometry().size();
    const QPoint screenStart = QGuiApplication::primaryScreen()->availableGeometry().topLeft();
    const QRect kept; // a null rectangle: the form keeps the place it had
    // Where the window system puts a window asked for at the screen's corner
    // (it keeps the frame on the screen).
    const QPoint corner = [&] {
        QWidget probe;
        probe.setGeometry(QRect(screenStart, QSize(100, 100)));
        probe.show();
        // Read after the show, because the window system may have moved the probe away from the
        // corner asked for. The cases that are moved onto the screen must land in the same place.
        return probe.normalGeometry().topLeft();
    }();
    const struct {
        const char* what;
        QString body;
        // A null rectangle also means that PlacementRestored() must stay false. Sizes come from
        // the differences: 10,20,310,220 gives 300 by 200. With the unreadable right edge the
        // current one, 400, is used, and the width is 400 - 10 = 390.
        QRect expected;
    } cases[] = {
        {"the key for this screen size first", "NormPos" + s + "=10,20,310,220\nNormPos=50,60,250,160\n",
         QRect(10, 20, 300, 200)},
        {"the plain key when the one for this size is missing",
         "NormPos(1x1)=1,1,9,9\nNormPos=50,60,250,160\n", QRect(50, 60, 200, 100)},
        {"the plain key when the one for this size is empty", "NormPos" + s + "=\nNormPos=50,60,250,160\n",
         QRect(50, 60, 200, 100)},
        {"words split at blanks and commas", "NormPos= 10 20 , 310,,220\n", QRect(10, 20, 300, 200)},
        {"an unreadable word takes the current value", "NormPos=10,20,abc,220\n", QRect(10, 20, 390, 200)},
        {"right not greater than left", "NormPos=300,20,300,220\n", kept},
        {"no placement keys", "Flags=0\nShowCmd=1\n", kept},
        {"only the min/max positions: the current rectangle", "MinMaxPos=-1,-1,-1,-1\n",
         QRect(corner, QSize(400, 300))},
        {"off every screen: moved onto the screen", "NormPos=5000,5000,5300,5200\n",
         QRect(corner, QSize(300, 200))},
        {"larger than the desktop: cut to it", "NormPos=0,0,100000,100000\n", QRect(corner, desktop)},
        {"the widest words an int holds: cut to the desktop, on the screen",
         "NormPos=-2147483647,-2147483648,2147483647,2147483647\n", QRect(corner, desktop)},
    };
    // The last case needs arithmetic wider than int: 2147483647 - (-2147483647) = 4294967294 does
    // not fit in 32 signed bits, and a wrapped result would look like an empty rectangle.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Seed("[TMainScope]\n" + c.body.toUtf8());
        TMainScope form;
        // The expected values taken from the current rectangle, such as the right edge 400, depend
        // on this start.
        ASSERT_EQ(form.geometry(), QRect(0, 0, 400, 300)) << "where an unshown form starts";
        form.show();
        EXPECT_EQ(form.FormStorage1->PlacementRestored(), !c.expected.isNull());
        if (!c.expected.isNull())
            EXPECT_EQ(form.normalGeometry(), c.expected);
        else
            EXPECT_EQ(form.size(), QSize(400, 300));
    }
}

TEST_F(FormStorageTest, ShowCmdSetsTheWindowState) {
    const struct {
        const char* body;
        // 2, 6 and 7 minimise, 3 maximises, and the other numbers and unreadable words leave a
        // normal window. Flags=2 matters only together with a minimised state, where it adds the
        // maximised one to return to. No position key is present, so the state must be applied
        // without a rectangle.
        Qt::WindowStates expected;
    } cases[] = {
        {"ShowCmd=0\n", Qt::WindowNoState},
        {"ShowCmd=1\n", Qt::WindowNoState},
        {"ShowCmd=5\n", Qt::WindowNoState},
        {"ShowCmd=9\n", Qt::WindowNoState},
        {"ShowCmd=2\n", Qt::WindowMinimized},
        {"ShowCmd=6\n", Qt::WindowMinimized},
        {"ShowCmd=7\n", Qt::WindowMinimized},
        {"ShowCmd=3\n", Qt::WindowMaximized},
        {"ShowCmd=4\n", Qt::WindowNoState},
        {"ShowCmd=max\n", Qt::WindowNoState},
        {"Flags=2\nShowCmd=3\n", Qt::WindowMaximized},
        {"Flags=2\nShowCmd=2\n", Qt::WindowMinimized | Qt::WindowMaximized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Seed(QByteArray("[TMainScope]\n") + c.body);
        TMainScope form;
        form.show();
        EXPECT_EQ(StateOf(form), c.expected);
    }
}

// Opens of the settings file and replaces of it, seen from outside through
// inotify, while it lives.
class FileActivity {
public:
    // Watches the folder and not the file, because a replace by rename puts a new file under the
    // name and a watch on the old one would miss it. The folder must exist already.
    explicit FileActivity(const QString& folder, const QString& name) : name_(QFile::encodeName(name)) {
        // Non-blocking, so that Count() can read until nothing is left instead of waiting for the
        // next event.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN | IN_MOVED_TO);
    }
    ~FileActivity() { ::close(fd_); }
    // Adds the events queued since the last call to the totals and never resets them; the caller
    // does that where it wants a fresh count.
    void Count() {
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // Events about the folder itself have no name and are skipped. The name is padded
                // with zero bytes, so it is compared as a C string and not over its full len.
                if (e->len && name_ == e->name) {
                    opens += (e->mask & IN_OPEN) ? 1 : 0;
                    replaces += (e->mask & IN_MOVED_TO) ? 1 : 0;
                }
                // Records vary in size: the fixed part plus the padded name length.
                p += sizeof(inotify_event) + e->len;
            }
        }
    }
    int opens = 0;
    int replaces = 0;

private:
    int fd_;
    QByteArray name_;
};

TEST_F(FormStorageTest, ShowingReadsTheFileOnceAndClosingReplacesItOnce) {
    Seed("; mine\n[TMainScope]\nTempo_Position=7\n[Other]\nx=1\n");
    TMainScope form;
    // Created after Seed, so that the test's own write to the file is not counted.
    FileActivity activity(Folder(), QStringLiteral("tensio.log"));
    form.show();
    activity.Count();
    EXPECT_EQ(activity.opens, 1) << "one read at start";
    EXPECT_EQ(form.Tempo->Position(), 7);
    // Only opens starts again. Replaces keeps its total, so the check below also proves that
    // showing the form replaced nothing.
    activity.opens = 0;
    form.close();
    activity.Count();
    EXPECT_EQ(activity.replaces, 1) << "all twelve keys in one replace";
    EXPECT_EQ(activity.opens, 1) << "read once more for what others changed, then replaced";
    // Five lines were there before, and Tempo_Position is one of the twelve keys, so eleven are
    // added: 5 + 11 = 16.
    EXPECT_EQ(Content().count('\n'), 16);
    EXPECT_TRUE(Content().startsWith("; mine\n[TMainScope]\nTempo_Position=7\n"));
    // New keys go to the end of their own section, ahead of [Other], not to the end of the file.
    EXPECT_TRUE(Content().endsWith("Radio50_Checked=False\n[Other]\nx=1\n"));
}

TEST_F(FormStorageTest, TwoCopiesClosingOneAfterTheOtherLeaveTheLastOnesCompleteFile) {
    TMainScope first, second;
    first.show();
    second.show();
    first.Tempo->setPosition(11);
    second.Tempo->setPosition(22);
    first.close();
    // The second copy reads the file again before writing and finds the first one's keys there. It
    // must change them in place, or Tempo_Position would appear twice.
    second.close();
    EXPECT_EQ(Value("Tempo_Position"), "22");
    for (const char* key : {"Flags", "ShowCmd", "NormPos", "Visible", "ComboParalela_Text", "lala_Value",
                            "Radio5_Checked", "Radio50_Checked"})
        EXPECT_NE(Value(key), "<missing>") << key;
    EXPECT_EQ(Content().count("Tempo_Position="), 1);
}

TEST_F(FormStorageTest, AFileThatIsNotASettingsFileIsReportedOnceAndLeftAlone) {
    const struct {
        const char* what;
        // Each entry would hurt a plain read: a FIFO can block the program, /dev/zero never ends,
        // and the last is over 2 MiB of semicolons behind a valid section, so its Tempo_Position=9
        // must not be used either.
        std::function<void()> make;
    } cases[] = {
        {"a FIFO",
         [&] {
             ASSERT_TRUE(QDir().mkpath(Folder()));
             ASSERT_EQ(::mkfifo(QFile::encodeName(File()).constData(), 0600), 0);
         }},
        {"a link to /dev/zero",
         [&] {
             ASSERT_TRUE(QDir().mkpath(Folder()));
             ASSERT_TRUE(QFile::link("/dev/zero", File()));
         }},
        {"a file too large", [&] { Seed("[TMainScope]\nTempo_Position=9\n" + QByteArray(2 << 20, ';')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link itself, not the device that it points to.
        QFile::remove(File());
        c.make();
        const QFileInfo before(File());
        boxes.messages.clear();
        boxes.errors.clear();
        {
            TMainScope form;
            form.show();
            // Reported while showing, and asserted because the next line takes the first message.
            ASSERT_EQ(boxes.messages.size(), 1);
            EXPECT_TRUE(boxes.messages[0].contains(File())) << boxes.messages[0].toStdString();
            EXPECT_EQ(form.Tempo->Position(), 1) << "the window's own values";
            EXPECT_FALSE(form.FormStorage1->PlacementRestored());
            // Gives the close something worth saving. Neither the close nor the destructor may
            // write it or complain again.
            form.Tempo->setPosition(5);
            form.close();
        }
        EXPECT_EQ(boxes.messages.size(), 1) << "one message, no other";
        EXPECT_TRUE(boxes.errors.isEmpty());
        const QFileInfo after(File());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.size(), before.size());
        // The System filter is needed for the FIFO to be listed; without it the count would be 0
        // in that case.
        EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1)
            << "no temporary file left";
    }
}

TEST_F(FormStorageTest, WhereTheWindowSystemKeepsThePlaceToItselfTheStoredPlaceStays) {
    // A native Wayland window: its place reads as 0,0 whatever it is.
    Seed("[TMainScope]\nNormPos" + Suffix().toUtf8() + "=300,200,879,650\nNormPos=300,200,879,650\n");
    TMainScope form;
    // Set before the show, so it holds for both the restore and the save.
    form.FormStorage1->setWindowPlaceKnown(false);
    form.show();
    form.setGeometry(0, 0, 600, 400);
    form.close();
    // Left and top come from the file, the size from the window: 300 + 600 = 900 and 200 + 400 =
    // 600.
    EXPECT_EQ(Value("NormPos"), "300,200,900,600") << "the stored place, the size now";
    EXPECT_EQ(Value(("NormPos" + Suffix()).toUtf8().constData()), "300,200,900,600");

    // The second half starts without a file, so there is no stored place to keep. The first form
    // has saved on its close and writes nothing more when it is destroyed.
    QFile::remove(File());
    TMainScope first;
    first.FormStorage1->setWindowPlaceKnown(false);
    first.show();
    first.setGeometry(0, 0, 600, 400);
    first.close();
    EXPECT_EQ(Value("NormPos"), "0,0,600,400") << "with nothing stored, what there is";
}

} // namespace
