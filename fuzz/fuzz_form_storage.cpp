// The window's settings file as the form storage restores it: the input is
// the whole file, read for a window with a few stored controls. Whatever
// the file says, the window stays on the desktop, no larger than it, and
// the controls hold values they allow.

#include "FuzzCheck.h"
#include "platform/storage/FormStorage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>

#include <cstdlib>

namespace {

struct Window {
    QWidget form;
    QLineEdit* edit = new QLineEdit(&form);
    QCheckBox* check = new QCheckBox(&form);
    QSpinBox* spin = new QSpinBox(&form);
    TFormStorage* storage = new TFormStorage(&form);
    QString file;

    Window() {
        form.setObjectName(QStringLiteral("Form1"));
        edit->setObjectName(QStringLiteral("Edit1"));
        check->setObjectName(QStringLiteral("Check1"));
        spin->setObjectName(QStringLiteral("Spin1"));
        spin->setRange(1, 30);
        storage->setIniFileName(QStringLiteral("fuzz.ini"));
        storage->setIniSection(QStringLiteral("Form1"));
        storage->setStoredProps({QStringLiteral("Edit1.text"), QStringLiteral("Edit1.echoMode"),
                                 QStringLiteral("Check1.checked"), QStringLiteral("Spin1.value"),
                                 QStringLiteral("Form1.windowTitle"), QStringLiteral("Nobody.value")});
        file = storage->FilePath();
    }
};

Window* g_window = nullptr;

} // namespace

// Fontconfig keeps caches for the life of the process, which the leak check
// at exit would report as ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QByteArray folder = QDir::tempPath().toLocal8Bit() + "/tensiograf-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(folder.data()));
    ::setenv("XDG_CONFIG_HOME", folder.constData(), 1);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QApplication app(*argc, *argv);
    g_window = new Window;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Window& w = *g_window;
    w.form.setWindowState(Qt::WindowNoState);
    w.form.setGeometry(100, 100, 400, 300);
    w.spin->setValue(5);
    // The folders are made for each input and removed after it, so that
    // nothing is left behind however the run ends.
    const QString folder = TFormStorage::ConfigFolder();
    FUZZ_CHECK(QDir().mkpath(folder));
    {
        QFile file(w.file);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    w.storage->RestoreFormPlacement();
    QFile::remove(w.file);
    QDir().rmdir(folder);
    QDir().rmdir(qEnvironmentVariable("XDG_CONFIG_HOME"));

    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const QRect r = w.form.normalGeometry().isValid() ? w.form.normalGeometry() : w.form.geometry();
    FUZZ_CHECK(r.width() <= desktop.width() && r.height() <= desktop.height());
    FUZZ_CHECK(r.width() > 0 && r.height() > 0);
    FUZZ_CHECK(r.intersects(desktop));
    FUZZ_CHECK(w.spin->value() >= 1 && w.spin->value() <= 30);
    // The events the changes posted, handled now: left queued they would
    // look like memory that grows with every input.
    QCoreApplication::sendPostedEvents();
    return 0;
}
