#include "Application.h"

#include <QFont>
#include <QMessageBox>
#include <QSet>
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
QSet<QString> g_openErrors; // texts of the error boxes open right now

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
    TitleStore() = title;
    if (qApp)
        QGuiApplication::setApplicationDisplayName(title);
}

void ShowMessage(const QString& text) {
    Sink().ShowMessage(text);
}

void ShowErrorBox(const QString& text) {
    if (g_openErrors.contains(text)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ApplicationTitle()), qPrintable(text));
        return;
    }
    g_openErrors.insert(text);
    try {
        Sink().ShowError(text);
    } catch (...) {
        g_openErrors.remove(text);
        throw;
    }
    g_openErrors.remove(text);
}

void HandleException() noexcept {
    QString text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Erro desconhecido.");
    }
    try {
        ShowErrorBox(text);
    } catch (...) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ApplicationTitle()), qPrintable(text));
    }
}

} // namespace tg

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    QGuiApplication::setApplicationDisplayName(tg::ApplicationTitle());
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
