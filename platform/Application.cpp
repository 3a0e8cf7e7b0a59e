#include "Application.h"

#include <QFont>
#include <QHash>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTranslator>
#include <cstdio>
#include <exception>
#include <vector>

namespace tg {
namespace {

QString& TitleStore() {
    static QString title = QStringLiteral("Tensiograf");
    return title;
}

void PrintMessage(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", ApplicationTitle().toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
}

// The message boxes open right now, innermost last.
std::vector<QPointer<QMessageBox>> g_openBoxes;

class ModalBoxes final : public MessageSink {
public:
    void ShowMessage(const QString& text) override { Show(QMessageBox::NoIcon, "MessageBox", text); }
    void ShowError(const QString& text) override { Show(QMessageBox::Critical, "ErrorBox", text); }

private:
    static void Show(QMessageBox::Icon icon, const char* name, const QString& text) {
        QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
        box.setObjectName(QLatin1String(name));
        g_openBoxes.emplace_back(&box);
        struct Closed {
            ~Closed() { g_openBoxes.pop_back(); }
        } closed;
        box.exec();
    }
};

class StandardErrorMessages final : public MessageSink {
public:
    void ShowMessage(const QString& text) override { PrintMessage(text); }
    void ShowError(const QString& text) override { PrintMessage(text); }
};

ModalBoxes g_modal;
StandardErrorMessages g_standardError;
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

bool LoadQtTranslations(const QLocale& locale) {
    static QPointer<QTranslator> loaded;
    if (loaded) {
        QCoreApplication::removeTranslator(loaded);
        delete loaded.data();
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    loaded = translator;
    return true;
}

void EndMessageBoxes() {
    SetMessageSink(&g_standardError);
    // What the open boxes said is told before they go, outermost first.
    for (const QPointer<QMessageBox>& box : g_openBoxes)
        if (box && box->isVisible())
            PrintMessage(box->text());
    for (auto it = g_openBoxes.rbegin(); it != g_openBoxes.rend(); ++it)
        if (*it)
            (*it)->done(QMessageBox::Ok);
    // The other modal windows (file dialogs, the About box) close as by
    // their own close button.
    for (QWidget* modal = QApplication::activeModalWidget(); modal;) {
        if (!modal->close())
            break;
        QWidget* next = QApplication::activeModalWidget();
        if (next == modal)
            break;
        modal = next;
    }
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
    // The file dialogs and the boxes' buttons speak the user's language.
    tg::LoadQtTranslations(QLocale::system());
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
