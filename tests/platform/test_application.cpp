#include "platform/Application.h"
#include "platform/Beep.h"
#include "platform/Colors.h"
#include "support/Recorders.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// An object whose event handler fails on every posted event.
class Failing : public QObject {
public:
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++handled;
            throw std::runtime_error("erro no evento");
        }
        return QObject::event(e);
    }
};

TEST(Application, ExceptionEscapingAnEventHandlerIsShownAndTheProgramGoesOn) {
    RecordingMessages boxes;
    Failing target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&target);
    ASSERT_EQ(boxes.errors, QStringList({"erro no evento"}));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(&target);
    EXPECT_EQ(target.handled, 2);
    EXPECT_EQ(boxes.errors.size(), 2);
}

TEST(Application, AnErrorRaisedWhileItsOwnBoxIsOpenIsNotStacked) {
    RecordingMessages boxes;
    int nested = 0;
    boxes.onError = [&](const QString&) {
        if (nested++ == 0)
            tg::Guard([] { throw std::runtime_error("de novo"); });
    };
    tg::Guard([] { throw std::runtime_error("de novo"); });
    EXPECT_EQ(boxes.errors.size(), 1);
    tg::Guard([] { throw std::runtime_error("de novo"); });
    EXPECT_EQ(boxes.errors.size(), 2) << "once closed, the same error shows again";
}

TEST(Application, AnErrorReportedLaterIsShownFromTheEventLoop) {
    RecordingMessages boxes;
    try {
        throw std::runtime_error("depois");
    } catch (...) {
        tg::HandleExceptionLater();
    }
    EXPECT_TRUE(boxes.errors.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors, QStringList({"depois"}));
}

// The end of a session while boxes are open, one inside another, with a
// file dialog on top: each closes and ends its nested event loop, what the
// message boxes said goes to standard error, and so do later messages.
TEST(Application, EndingTheBoxesClosesEachAndTellsTheirTextsOnStandardError) {
    tg::MessageSink* const previous = tg::SetMessageSink(nullptr); // the real modal boxes
    bool ended = false;
    int shown = 0;
    QTimer::singleShot(0, [&] {
        // Inside the first box: a second one, and inside it a file dialog.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                QFileDialog dialog(nullptr, QStringLiteral("Abrir"));
                dialog.setOption(QFileDialog::DontUseNativeDialog);
                QTimer::singleShot(0, [&] {
                    ended = true;
                    tg::EndMessageBoxes();
                });
                dialog.exec();
            });
            tg::ShowErrorBox(QStringLiteral("segunda: não há disco"));
            ++shown;
        });
    });
    ::testing::internal::CaptureStderr();
    tg::ShowMessage(QStringLiteral("primeira: arquivo ilegível"));
    ++shown;
    tg::ShowMessage(QStringLiteral("depois do fim"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    tg::SetMessageSink(previous);
    EXPECT_TRUE(ended);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Each once, in order (Qt's own warnings may come between them).
    std::size_t at = 0;
    for (const char* line : {"Tensiograf: primeira: arquivo ilegível\n",
                             "Tensiograf: segunda: não há disco\n", "Tensiograf: depois do fim\n"}) {
        const std::size_t found = err.find(line);
        ASSERT_NE(found, std::string::npos) << line << " in:\n" << err;
        EXPECT_GE(found, at) << err;
        EXPECT_EQ(err.find(line, found + 1), std::string::npos) << err;
        at = found;
    }
}

// Qt's own texts in the language asked for, from the system's Qt
// translations; English again where there are none.
TEST(Application, QtsOwnDialogsSpeakTheLanguageOfTheLocale) {
    const struct {
        const char* locale;
        const char* cancel;
    } cases[] = {
        {"pt_BR", "Cancelar"},
        {"de_DE", "Abbrechen"},
        {"C", "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        tg::LoadQtTranslations(QLocale(QString::fromLatin1(c.locale)));
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QLatin1String(c.cancel));
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
                  QLatin1String(c.cancel));
    }
    tg::LoadQtTranslations(QLocale::system());
}

TEST(Colors, PlainColoursKeepTheirChannelsAndSystemColoursResolve) {
    EXPECT_EQ(ToQRgb(clNavy), qRgb(0, 0, 128));
    EXPECT_EQ(ToQRgb(clMaroon), qRgb(128, 0, 0));
    EXPECT_EQ(clLime, 65280);
    EXPECT_EQ(clSilver, 12632256);
    EXPECT_TRUE(IsSystemColor(clBtnFace));
    EXPECT_EQ(ColorToRGB(clBtnFace), FromQRgb(QApplication::palette().color(QPalette::Button).rgb()));
    EXPECT_EQ(ColorToRGB(clWindowText), FromQRgb(QApplication::palette().color(QPalette::WindowText).rgb()));
}

} // namespace

namespace {

TEST(DesktopBeeper, ThreeRequestsReturnAtOnceAndAreAllHeard) {
    // Without a sound device each request rings the fallback; with one, the
    // three sounds are queued. Either way nothing waits and nothing is lost.
    int rung = 0;
    tg::DesktopBeeper beeper([&] { ++rung; });
    QElapsedTimer clock;
    clock.start();
    beeper.Beep();
    beeper.Beep();
    beeper.Beep();
    EXPECT_LT(clock.elapsed(), 2000);
    if (!beeper.SoundAvailable()) {
        EXPECT_EQ(rung, 3);
    }
}

TEST(BeepQueue, PlaysOneAfterAnotherAndKeepsTheBacklogShort) {
    int started = 0;
    tg::BeepQueue queue([&started] {
        ++started;
        return true;
    });
    // One alarm: three beeps, one plays and two wait.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.Request());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(queue.Waiting(), 2);
    // An alarm on every tick while that one sounds: a few more wait, the
    // rest are dropped.
    int accepted = 0;
    for (int i = 0; i < 300; ++i)
        accepted += queue.Request() ? 1 : 0;
    EXPECT_EQ(accepted, tg::BeepQueue::MaxWaiting - 2);
    // Once the backlog has played, nothing more sounds.
    for (int i = 0; i < 10; ++i)
        queue.Finished();
    EXPECT_EQ(started, 1 + tg::BeepQueue::MaxWaiting);
    EXPECT_FALSE(queue.Playing());
    // And the next alarm is heard in full again.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.Request());
    EXPECT_EQ(started, 2 + tg::BeepQueue::MaxWaiting);
}

TEST(BeepQueue, ASoundThatCannotPlayLetsTheNextOneGo) {
    int tries = 0;
    tg::BeepQueue queue([&tries] {
        ++tries;
        return false; // the fallback rang at once
    });
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(queue.Request());
    EXPECT_EQ(tries, 10) << "an immediate sound builds no backlog";
    EXPECT_EQ(queue.Waiting(), 0);
}

// The sound library reports a sound's end on a thread of its own: the
// queue's next step runs on the event loop's thread, nothing runs on the
// reporting one, and a report for a listener that is gone does nothing.
TEST(SoundEnds, ReportsFromAnotherThreadArriveOnTheEventLoopsThread) {
    std::vector<Qt::HANDLE> ranOn;
    auto listener =
        std::make_unique<tg::SoundEnds>([&ranOn] { ranOn.push_back(QThread::currentThreadId()); });
    ASSERT_TRUE(listener->Listening());
    tg::SoundEnds other([] { ADD_FAILURE() << "another listener's report"; });
    void* token = listener->Token();
    std::thread library([token] {
        for (int i = 0; i < 3; ++i)
            tg::SoundEnds::Report(token);
    });
    library.join();
    EXPECT_TRUE(ranOn.empty()) << "nothing runs before the event loop does";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn.size() == 3; }, 10000));
    for (Qt::HANDLE t : ranOn)
        EXPECT_EQ(t, QThread::currentThreadId());

    // The pipe keeps the order: once the marker's report is in, the late
    // one before it has been read.
    listener.reset();
    bool marked = false;
    tg::SoundEnds marker([&marked] { marked = true; });
    std::thread late([token, &marker] {
        tg::SoundEnds::Report(token);
        tg::SoundEnds::Report(marker.Token());
    });
    late.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked; }, 10000));
    EXPECT_EQ(ranOn.size(), 3u);
}

TEST(DesktopBeeper, MessageBeepGoesToTheInstalledBeeper) {
    CountingBeeper counter;
    tg::MessageBeep();
    tg::MessageBeep();
    EXPECT_EQ(counter.count, 2);
}

} // namespace
