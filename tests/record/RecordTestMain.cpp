// Test entry point of the recording and the logger: a QCoreApplication, as
// the logger itself runs on, so nothing here can lean on widgets or a
// display.

#include "platform/Application.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Whatever the code under test reports goes through the sink; a test that
// expects a message installs its own.
class UnexpectedMessages final : public tg::MessageSink {
public:
    void ShowMessage(const QString& text) override {
        ADD_FAILURE() << "unexpected message: " << text.toStdString();
    }
    void ShowError(const QString& text) override {
        ADD_FAILURE() << "unexpected error: " << text.toStdString();
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    UnexpectedMessages unexpected;
    tg::SetMessageSink(&unexpected);
    const int result = RUN_ALL_TESTS();
    tg::SetMessageSink(nullptr);
    return result;
}
