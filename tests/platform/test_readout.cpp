// The readout keeps the looks Qt paints and shows them without laying its
// text out; what the screen shows must be what a plain text field shows, in
// every state the field can be in.

#include "platform/Frame.h"
#include "platform/controls/Readout.h"
#include "support/Pixels.h"

#include <QAccessible>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <string>

namespace {

// Two readouts of the same settings side by side: one keeps its looks, the
// other is a plain field painted by Qt on every change.
class ReadoutPair : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 60);
        for (TReadout* r : {kept, plain}) {
            QFont f(QStringLiteral("Small Fonts"));
            f.setPixelSize(16);
            r->setFont(f);
            QPalette p = r->palette();
            p.setColor(QPalette::Base, Qt::black);
            p.setColor(QPalette::Text, Qt::red);
            r->setPalette(p);
        }
        kept->setGeometry(10, 10, 65, 28);
        plain->setGeometry(110, 10, 65, 28);
        plain->setKeepsLooks(false);
        // Neither field has the focus (it would show).
        window.setFocusPolicy(Qt::StrongFocus);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.setFocus();
        Settle();
    }

    // Waits out the moment after a change of state in which no look is kept.
    static void Settle() { QTest::qWait(TReadout::kSettleMs + 50); }

    QImage OnScreen(const QWidget* w) const {
        return window.screen()
            ->grabWindow(window.winId(), w->x(), w->y(), w->width(), w->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Both show the reading in one frame each, as ticks do.
    void Show(const QString& text) {
        for (TReadout* r : {kept, plain}) {
            const tg::FrameScope frame;
            r->ShowReading(text);
        }
    }
    std::string Same() const { return FirstDifference(OnScreen(kept), OnScreen(plain)); }

    QWidget window;
    TReadout* kept = new TReadout(QStringLiteral("0V"), &window);
    TReadout* plain = new TReadout(QStringLiteral("0V"), &window);
};

QString Reading(int i) {
    return QString::number(i / 100.0, 'f', 2) + QLatin1Char('V');
}

TEST_F(ReadoutPair, KeptLooksShowWhatAPlainFieldShows) {
    const long long direct0 = tg::ShownFrames().direct;
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < 60; i += 3) {
            Show(Reading(i));
            ASSERT_EQ(Same(), "") << Reading(i).toStdString() << ", pass " << pass;
            EXPECT_EQ(kept->text(), Reading(i)) << "the text itself is always current";
        }
    }
    EXPECT_EQ(kept->KeptLooks(), 20);
    EXPECT_TRUE(kept->Quiet());
    EXPECT_EQ(kept->echoMode(), QLineEdit::NoEcho) << "nothing laid out while quiet";
    EXPECT_GE(tg::ShownFrames().direct - direct0, 40) << "repeated readings go straight to the surface";
    EXPECT_EQ(plain->KeptLooks(), 0);

    // Qt painting the quiet field (an expose) paints the kept look.
    kept->repaint();
    EXPECT_EQ(Same(), "");
    // So it does after an unchanged reading, which changes nothing.
    Show(kept->text());
    EXPECT_EQ(Same(), "");
}

TEST_F(ReadoutPair, WorkingInTheFieldWakesItAndForgetsItsLooks) {
    for (int i = 0; i < 10; ++i)
        Show(Reading(i));
    ASSERT_TRUE(kept->Quiet());

    kept->setFocus();
    plain->setFocus();
    kept->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(kept->Quiet());
    EXPECT_EQ(kept->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(kept->KeptLooks(), 0);
    // Typing works on the real text.
    kept->selectAll();
    QTest::keyClicks(kept, "AV fi");
    EXPECT_EQ(kept->text(), "AV fi");

    // Focus elsewhere: the user's text stays and looks as in a plain field.
    window.setFocus();
    plain->setText("AV fi");
    QCoreApplication::processEvents();
    EXPECT_EQ(Same(), "");
    // Right after, nothing is kept (a style may still be animating).
    Show(Reading(6));
    EXPECT_EQ(kept->KeptLooks(), 0);
    EXPECT_EQ(Same(), "");
    Settle();
    // The next reading replaces it and the field grows quiet again.
    Show(Reading(7));
    Show(Reading(8));
    EXPECT_EQ(Same(), "");
    EXPECT_TRUE(kept->Quiet());
}

TEST_F(ReadoutPair, ATextSetByTheProgramOnAQuietFieldIsPaintedAsUsual) {
    for (int i = 0; i < 10; ++i)
        Show(Reading(i));
    ASSERT_TRUE(kept->Quiet());
    for (const char* text : {"abc", "0.05V", ""}) {
        kept->setText(text);
        plain->setText(text);
        QCoreApplication::processEvents();
        EXPECT_EQ(Same(), "") << text;
        EXPECT_EQ(kept->text(), text);
    }
}

TEST_F(ReadoutPair, AssistiveTechnologyWakesTheField) {
    for (int i = 0; i < 10; ++i)
        Show(Reading(i));
    ASSERT_TRUE(kept->Quiet());
    QAccessible::setActive(true);
    EXPECT_FALSE(kept->Quiet()) << "the echo mode and text are what assistive technology reads";
    EXPECT_EQ(kept->echoMode(), QLineEdit::Normal);
    for (int i = 10; i < 20; ++i) {
        Show(Reading(i));
        EXPECT_FALSE(kept->Quiet());
        EXPECT_EQ(Same(), "");
    }
    QAccessible::setActive(false);
    Show(Reading(5));
    Show(Reading(6));
    EXPECT_TRUE(kept->Quiet());
    EXPECT_EQ(Same(), "");
}

TEST_F(ReadoutPair, MoreReadingsThanItKeepsStartsAgain) {
    for (int i = 0; i < TReadout::kMaxLooks + 40; ++i) {
        Show(Reading(i));
        ASSERT_EQ(Same(), "") << i;
    }
    EXPECT_LE(kept->KeptLooks(), TReadout::kMaxLooks);
    EXPECT_GE(kept->KeptLooks(), 40);
}

} // namespace
