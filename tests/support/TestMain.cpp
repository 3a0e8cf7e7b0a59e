// Test entry point for everything that needs a QApplication: widget tests
// run on Qt's offscreen platform, so no display is needed.

#include "platform/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// No test may open a real modal box: it would wait for a click forever.
// Tests that expect boxes install RecordingMessages over this one.
class UnexpectedBoxes final : public tg::MessageSink {
public:
    void ShowMessage(const QString& text) override {
        ADD_FAILURE() << "unexpected message box: " << text.toStdString();
    }
    void ShowError(const QString& text) override {
        ADD_FAILURE() << "unexpected error box: " << text.toStdString();
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("TENSIOGRAF_TEST_KEEP_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    UnexpectedBoxes unexpected;
    tg::SetMessageSink(&unexpected);
    const int result = RUN_ALL_TESTS();
    tg::SetMessageSink(nullptr);
    return result;
}
