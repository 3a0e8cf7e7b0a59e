// The session's review from the main window: "Rever a tela" opens one
// window that follows the readings the display takes; holding it keeps the
// view still while the ticks, the alarm and its count go on, and letting go
// jumps back to the newest; a recording started in the window is noted with
// its first reading; "Abrir gravação…" opens a window of its own; closing
// the main window closes them.

#include "app/MainWindowFixture.h"
#include "app/Recording.h"
#include "review/ReviewWindow.h"
#include "review/TraceView.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace review;

class LiveReviewTest : public MainWindowTest {
protected:
    TReviewWindow* OpenLive() {
        window->RevisarTela1->trigger();
        TReviewWindow* live = window->RevisaoTela;
        EXPECT_NE(live, nullptr);
        return live;
    }
    // Ticks with readings alternating across the alarm's line.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            SetReading(i % 2 ? 200 : 20);
            Tick();
        }
    }
    // The live window's frame: what its timer does.
};

TEST_F(LiveReviewTest, ArquivoGainsTheReviewItemsAfterTheOthers) {
    const QList<QAction*> items = window->A1->actions();
    ASSERT_GE(items.size(), 8); // publishing's item follows
    EXPECT_EQ(items[4], window->PararGravacao1);
    EXPECT_TRUE(items[5]->isSeparator());
    EXPECT_EQ(items[6], window->RevisarTela1);
    EXPECT_EQ(items[7], window->AbrirGravacao1);
    EXPECT_EQ(window->RevisarTela1->text(), QStringLiteral("Rever a &tela"));
    EXPECT_EQ(window->AbrirGravacao1->text(), QStringLiteral("&Abrir gravação…"));
    EXPECT_TRUE(window->RevisarTela1->shortcut().isEmpty());
    EXPECT_TRUE(window->AbrirGravacao1->shortcut().isEmpty());
}

TEST_F(LiveReviewTest, TheViewFollowsTheTicksAndHoldsWhileTheAlarmCounts) {
    Show();
    window->Barraalt->setValue(50); // the alarm's line at 50 %: 20 lies below, 200 above
    window->Alarme->setChecked(true);
    window->AlarmeClick(window->Alarme);
    Ticks(40);
    TReviewWindow* live = OpenLive();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->windowTitle(), QStringLiteral("Revisão — tela"));
    EXPECT_EQ(window->History.Appended(), 40u);
    ASSERT_EQ(live->CurrentTrace()->Size(), 40u);
    EXPECT_TRUE(live->View()->Following());
    EXPECT_FALSE(live->BotaoSegurar->isHidden());

    // Held: the view stays while readings come and the alarm counts.
    live->Segurar->trigger();
    EXPECT_TRUE(live->BotaoSegurar->isChecked());
    EXPECT_FALSE(live->View()->Following());
    const Span held = live->View()->View();
    const int count = window->AlarmCount;
    Ticks(40);
    for (int frame = 0; frame < 50; ++frame) // the strip's refresh included
        live->LiveTick();
    EXPECT_EQ(live->CurrentTrace()->Size(), 80u);
    EXPECT_EQ(live->View()->View(), held);
    EXPECT_GT(window->AlarmCount, count) << "the alarm goes on counting";

    // Let go: back to the newest.
    live->BotaoSegurar->click();
    EXPECT_FALSE(live->Segurar->isChecked());
    EXPECT_TRUE(live->View()->Following());
    Ticks(5);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return live->View()->View().t1 == double(live->CurrentTrace()->TimeMs(84)); }, 2000));

    // A pan holds it too.
    live->Voltar->trigger();
    EXPECT_TRUE(live->Segurar->isChecked());

    // Only what a tick measured: a tick without a reading is a gap.
    window->PtParalela.setPort(TPortNumber::None);
    Ticks(3);
    window->ComboParalela->setText(QStringLiteral("LPT1"));
    window->ComboParalelaChange(window.get());
    Ticks(2);
    EXPECT_EQ(live->CurrentTrace()->Size(), 87u);
    EXPECT_TRUE(live->CurrentTrace()->GapBefore(85));
}

TEST_F(LiveReviewTest, ARecordingStartedInTheWindowIsNotedWithItsFirstReading) {
    Show();
    Ticks(12);
    const QString file = config.filePath(QStringLiteral("sessao.csv"));
    window->Recording->AskFileName = [&](QWidget*, const QString&) { return file; };
    window->Gravar1->trigger();
    ASSERT_TRUE(window->Recording->Recording());
    const LiveHistory::RecordingNote& note = window->History.Recording();
    EXPECT_EQ(note.serial, 1u);
    EXPECT_EQ(note.firstReading, 12u);
    EXPECT_EQ(QFile::decodeName(note.path), file);
    EXPECT_EQ(note.startNs, window->Recording->Recorder().StartNs());
    Ticks(5);
    window->PararGravacao1->trigger();
}

TEST_F(LiveReviewTest, ARecordingOpensInAWindowOfItsOwnAndAllCloseWithTheMainWindow) {
    Show();
    const QString file = config.filePath(QStringLiteral("aberta.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time,seconds,reading,volts,range,gain,value,unit,qualifiers\n"
                "2026-05-02T14:03:07.125-03:00,0.000,128,2.56,5,1,2.56,V,\n"
                "2026-05-02T14:03:07.135-03:00,0.010,129,2.58,5,1,2.58,V,\n");
    }
    int asked = 0;
    window->AskRecordingNames = [&](QWidget*) {
        ++asked;
        return QStringList{file};
    };
    window->AbrirGravacao1->trigger();
    EXPECT_EQ(asked, 1);
    TReviewWindow* opened = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<TReviewWindow*>(w); r && !r->Live())
            opened = r;
    ASSERT_NE(opened, nullptr);
    QPointer<TReviewWindow> guard(opened);
    opened->WaitIdle();
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("Revisão — aberta.csv"));
    ASSERT_EQ(opened->CurrentTrace()->Size(), 2u);
    QPointer<TReviewWindow> live(OpenLive());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "the recording's window closed with the main window";
    EXPECT_TRUE(live.isNull()) << "the session's window too";
}

TEST_F(LiveReviewTest, SeveralRecordingsChosenInTheSessionsWindowOpenInOneWindowThatClosesWithIt) {
    Show();
    QStringList files;
    for (const char* name : {"dia1.csv", "dia2.csv"}) {
        files << config.filePath(QString::fromLatin1(name));
        QFile f(files.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const bool second = files.size() == 2;
        f.write("time,seconds,reading,volts,range,gain,value,unit,qualifiers\n");
        f.write(second ? "2026-05-03T14:03:07.125-03:00,0.000,128,2.56,5,1,2.56,V,\n"
                         "2026-05-03T14:03:07.135-03:00,0.010,129,2.58,5,1,2.58,V,\n"
                       : "2026-05-02T14:03:07.125-03:00,0.000,100,2.00,5,1,2.00,V,\n");
    }
    QPointer<TReviewWindow> live(OpenLive());
    live->AskOpenNames = [&](QWidget*) { return QStringList{files[1], files[0]}; };
    live->AbrirGravacao->trigger();
    TReviewWindow* opened = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<TReviewWindow*>(w); r && !r->Live())
            opened = r;
    ASSERT_NE(opened, nullptr);
    QPointer<TReviewWindow> guard(opened);
    opened->WaitIdle();
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("Revisão — 2 arquivos: dia1.csv … dia2.csv"));
    ASSERT_EQ(opened->CurrentTrace()->Size(), 3u);
    EXPECT_EQ(opened->CurrentTrace()->Value(0), 2.0);
    // And from the main window's own "Abrir gravação…".
    window->AskRecordingNames = [&](QWidget*) { return QStringList{files[1], files[0]}; };
    window->AbrirGravacao1->trigger();
    TReviewWindow* second = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<TReviewWindow*>(w); r && !r->Live() && r != opened)
            second = r;
    ASSERT_NE(second, nullptr);
    QPointer<TReviewWindow> secondGuard(second);
    second->WaitIdle();
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Revisão — 2 arquivos: dia1.csv … dia2.csv"));
    EXPECT_EQ(second->CurrentTrace()->Size(), 3u);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "the recordings' window closed with the session's";
    EXPECT_TRUE(secondGuard.isNull());
    EXPECT_TRUE(live.isNull());
}

} // namespace
