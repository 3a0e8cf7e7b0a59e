#include "Application.h"

#include <QFont>
#include <QHash>
#include <QMessageBox>
#include <QMetaObject>
#include <cstdio>
#include <exception>

namespace tg {
namespace {

QString& TitleStore() {
    static QString title = QStringLiteral("Tensiograf");
    return title;
}

class ModalBoxes final : public MessageSink {
public:
    void ShowMessage(const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("MessageBox"));
        box.exec();
    }
    void ShowError(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.exec();
    }
};

ModalBoxes g_modal;
MessageSink* g_sink = nullptr;
QHash<QString, int> g_openErrors; // texts of the error boxes open right now, with their repeats

MessageSink& Sink() {
    return g_sink ? *g_sink : static_cast<MessageSink&>(g_modal);
}

} // namespace

MessageSink* SetMessageSink(MessageSink* sink) {
    MessageSink* old = g_sink;
    g_sink = sink;
    return old;
}

QString ApplicationTitle() {
    return TitleStore();
}

void SetApplicationTitle(const QString& title) {
    // Kept here rather than as Qt's application display name, which Qt
    // would append to every window title the window manager shows.
    TitleStore() = title;
}

void ShowMessage(const QString& text) {
    Sink().ShowMessage(text);
}

void ShowErrorBox(const QString& text) {
    const auto open = g_openErrors.find(text);
    if (open != g_openErrors.end()) {
        ++open.value();
        return;
    }
    g_openErrors.insert(text, 0);
    auto closed = [&text] {
        const int repeats = g_openErrors.take(text);
        if (repeats > 0)
            std::fprintf(stderr, "%s: %s (again %d times while its message was open)\n",
                         qPrintable(ApplicationTitle()), qPrintable(text), repeats);
    };
    try {
        Sink().ShowError(text);
    } catch (...) {
        closed();
        throw;
    }
    closed();
}

namespace {

QString CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Erro desconhecido.");
    }
}

void ShowOrPrint(const QString& text) noexcept {
    try {
        ShowErrorBox(text);
    } catch (...) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ApplicationTitle()), qPrintable(text));
    }
}

} // namespace

void HandleException() noexcept {
    ShowOrPrint(CurrentExceptionText());
}

void HandleExceptionLater() noexcept {
    const QString text = CurrentExceptionText();
    if (!qApp || !QMetaObject::invokeMethod(
                     qApp, [text] { ShowOrPrint(text); }, Qt::QueuedConnection))
        ShowOrPrint(text);
}

} // namespace tg

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The windows are laid out for the classic desktop faces; where those are
    // missing, take faces of the same widths rather than whatever is wider.
    const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                              QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    QFont::insertSubstitutions(QStringLiteral("Small Fonts"), sans);
    QFont::insertSubstitutions(
        QStringLiteral("Garamond"),
        {QStringLiteral("Liberation Serif"), QStringLiteral("Nimbus Roman"), QStringLiteral("DejaVu Serif")});
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        tg::HandleException();
        return false;
    }
}
