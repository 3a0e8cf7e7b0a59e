/*
 * Runs the main window against a settings file in the fixture's configuration folder and checks
 * both directions: what a close or a destruction writes, and what stored values do to the
 * controls. The fixture has already built the window when a test body starts, so a test that needs
 * earlier settings writes them before it calls Show, which is when they take effect. Written
 * settings are read back only after the window has closed or been destroyed. The last two tests
 * end the session from inside a nested call, then let events run until the window is hidden.
 */
#include "MainWindowFixture.h"

#include "app/about/About.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

const QString kNoPort = QStringLiteral("Porta paralela não disponível, escolha outra.");

class SettingsTest : public MainWindowTest {
protected:
    QString IniPath() const { return config.path() + "/tensiograf/tensio.log"; }
    void Seed(const QByteArray& body) {
        QDir().mkpath(config.path() + "/tensiograf");
        QFile f(IniPath());
        // A failed assertion returns from this helper only; the calling test would go on without
        // its seeded file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The group line is added here, so body holds only key=value lines, each with its own line
        // end.
        f.write("[TMainScope]\n" + body);
    }
    QStringList Lines() {
        QFile f(IniPath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

TEST_F(SettingsTest, FirstCloseWritesTheTwelveKeysInOrder) {
    Show();
    window->close();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[0], "[TMainScope]");
    QStringList keys;
    for (int i = 1; i < lines.size(); ++i)
        keys << lines[i].section('=', 0, 0);
    // The screen part of the key depends on the machine, so it is cut from the key found:
    // "MinMaxPos(abc)" gives "(abc)". The list below then requires the same part on NormPos.
    const QString screen = keys[2].mid(QStringLiteral("MinMaxPos").size());
    EXPECT_TRUE(screen.startsWith('(') && screen.endsWith(')')) << screen.toStdString();
    EXPECT_EQ(keys, QStringList({"Flags", "ShowCmd", "MinMaxPos" + screen, "MinMaxPos", "NormPos" + screen,
                                 "NormPos", "Visible", "ComboParalela_Text", "Tempo_Position", "lala_Value",
                                 "Radio5_Checked", "Radio50_Checked"}));
    for (const char* kv : {"ShowCmd=1", "Visible=0", "ComboParalela_Text=LPT1", "Tempo_Position=1",
                           "lala_Value=1", "Radio5_Checked=True", "Radio50_Checked=False"})
        EXPECT_TRUE(lines.contains(kv)) << kv;
}

TEST_F(SettingsTest, StoredValuesAreRestoredThroughTheControlsBeforeFormShow) {
    // One seed covers a number out of range, a word where a number belongs, and both ranges true
    // in different letter case.
    Seed("Tempo_Position=45\nlala_Value=palavra\nRadio5_Checked=True\nRadio50_Checked=true\n");
    Show();
    EXPECT_EQ(window->Tempo->Position(), 30) << "limited by the track bar";
    EXPECT_EQ(window->TempoInd->text(), "30") << "FormShow shows the restored time base";
    EXPECT_EQ(window->Scope1->Interval(), 30);
    EXPECT_EQ(window->lala->Value(), 1);
    EXPECT_EQ(window->Gain, 1.0);
    EXPECT_FALSE(window->Radio5->Checked());
    EXPECT_TRUE(window->Radio50->Checked());
    EXPECT_EQ(window->labelAlto->text(), "50V");
    EXPECT_TRUE(window->PtParalela.AutoFeed()) << "the claimed port follows the restored range";
}

TEST_F(SettingsTest, BothRangesFalseAppliesNoRange) {
    Seed("Radio5_Checked=False\nRadio50_Checked=FALSE\n");
    Show();
    EXPECT_FALSE(window->Radio5->Checked());
    EXPECT_FALSE(window->Radio50->Checked());
    EXPECT_EQ(window->TraceFactor, 0.0L);
    EXPECT_EQ(window->FullScale, 0);
    // The largest byte, so a trace position of 0 can come only from the zero factor, not from a
    // low reading.
    SetReading(255);
    Tick();
    EXPECT_EQ(window->Scope1->Position(), 0);
    EXPECT_EQ(window->Display->text(), "5.00V") << "the text factor stays 1";
}

TEST_F(SettingsTest, AnUnknownPortNameShowsTheMessageAndIsWrittenBack) {
    Seed("ComboParalela_Text=LPT4\n");
    Show();
    EXPECT_EQ(boxes.messages, QStringList({kNoPort}));
    EXPECT_EQ(window->ComboParalela->Text(), "LPT4");
    EXPECT_FALSE(window->LedComm->Value());
    window->close();
    EXPECT_TRUE(Lines().contains("ComboParalela_Text=LPT4"));
}

TEST_F(SettingsTest, DestroyedWithoutClosingSavesWithVisibleOne) {
    Show();
    window.reset();
    EXPECT_TRUE(Lines().contains("Visible=1"));
}

TEST_F(SettingsTest, TheEndOfASessionClosesAsSairDoes) {
    // A signal or the desktop logging out, with the About box open: it is
    // closed, the window closes, the settings chosen since start are saved
    // and the port is released.
    Show();
    window->Tempo->setPosition(17);
    window->TempoChange(window->Tempo);
    ASSERT_TRUE(port.Held(1));
    bool aboutWasOpen = false;
    // The zero timer fires only once events run, which happens inside the About box opened below,
    // so it has to be queued before that call.
    QTimer::singleShot(0, window.get(), [&] {
        aboutWasOpen = window->About && window->About->isVisible();
        window->EndSession();
    });
    TAbout about;
    window->About = &about;
    window->Sobre1Click(window->Sobre1);
    EXPECT_TRUE(aboutWasOpen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    EXPECT_TRUE(Lines().contains("Tempo_Position=17"));
    EXPECT_TRUE(Lines().contains("Visible=0"));
    EXPECT_FALSE(port.Held(1));
    // The box is a local that dies before the fixture's window, which must not keep a pointer to
    // it.
    window->About = nullptr;
}

TEST_F(SettingsTest, TheEndOfASessionDuringStartUpClosesOnceTheWindowIsShown) {
    // The port message of start-up is open when the signal comes.
    port.claimable[1] = false;
    // Runs inside Show, so the close has to wait until Show has returned and events are processed.
    boxes.onMessage = [&](const QString&) { window->EndSession(); };
    Show();
    EXPECT_TRUE(window->isVisible()) << "not closed from inside its own show";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
    EXPECT_EQ(boxes.messages, QStringList{kNoPort});
    EXPECT_TRUE(Lines().contains("Visible=0"));
}

} // namespace
