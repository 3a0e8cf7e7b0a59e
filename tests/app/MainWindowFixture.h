#pragma once
// A main window on a recording port backend, with a private settings folder,
// recorded message boxes and counted beeps.

#include "app/MainScope.h"
#include "led/ALed.h"
#include "parport/RecordingPortBackend.h"
#include "platform/controls/Buttons.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/Label.h"
#include "platform/controls/RxSlider.h"
#include "platform/controls/RxSwitch.h"
#include "platform/controls/SpinButton.h"
#include "platform/controls/SpinEdit.h"
#include "platform/controls/TrackBar.h"
#include "scope/Scope.h"
#include "support/Recorders.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

class MainWindowTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kData = 0x378, kStatus = 0x379, kControl = 0x37A;

    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        window = std::make_unique<TMainScope>();
    }
    void TearDown() override { window.reset(); }

    // Shows the window (restore, then FormShow) and makes it active.
    void Show() {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
    }
    // One display tick, as the scope's timer runs it.
    void Tick() { window->Scope1->SweepStep(); }
    void SetReading(std::uint8_t b) { port.setRegister(kData, b); }

    QTemporaryDir config;
    RecordingMessages boxes;
    CountingBeeper beeps;
    tg::RecordingPortBackend port;
    tg::ScopedPortBackend usePort{port};
    std::unique_ptr<TMainScope> window;
};
