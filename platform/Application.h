#pragma once
// The application object: its title, the two message boxes the program
// shows, and the rule that an exception escaping a handler is shown in the
// error box while the program goes on.

#include <QApplication>
#include <QLocale>
#include <QString>

namespace tg {

// Where the message boxes go. The default shows modal boxes (a nested event
// loop, so timers keep ticking while one is open); tests install a recorder.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // The simple message box: the text, one OK button, the title as caption.
    virtual void ShowMessage(const QString& text) = 0;
    // The standard error box for an exception that escaped a handler.
    virtual void ShowError(const QString& text) = 0;
};

// Installs a sink (nullptr restores the modal boxes); returns the previous one.
MessageSink* SetMessageSink(MessageSink* sink);

// The end of a session: every box still open is closed, each message box's
// text told on standard error, and from then on messages go to standard
// error instead of boxes (nobody may be there to answer one). Each box's
// nested event loop ends as it closes.
void EndMessageBoxes();

// Qt's own texts (the file dialogs, the boxes' standard buttons) in the
// language of locale, from the Qt translations the system has; English when
// it has none for it. Replaces the one loaded before. TApplication loads the
// system locale's.
bool LoadQtTranslations(const QLocale& locale);

QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

void ShowMessage(const QString& text);
void ShowErrorBox(const QString& text);

// To be called from inside a catch block: shows the exception being handled
// in the error box. While an error box is open, the same text is not stacked
// a second time; the repeats are counted and reported on standard error once
// the box is closed.
void HandleException() noexcept;

// The same from inside a catch block, for code that must return before the
// box opens (a timer tick: the timer goes on ticking while the box is open).
// The box is shown from the event loop.
void HandleExceptionLater() noexcept;

// Runs f; an exception escaping it is shown in the error box.
template <class F> void Guard(F&& f) noexcept {
    try {
        f();
    } catch (...) {
        HandleException();
    }
}

} // namespace tg

// QApplication that reports exceptions escaping event delivery instead of
// ending the program.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
