// The main window's handlers of the review menu items.

#include "app/MainScope.h"
#include "review/ReviewWindow.h"

#include <QFile>

void TMainScope::RevisarTela1Click(QObject*) {
    if (!RevisaoTela) {
        // A window of its own, closed with this one.
        RevisaoTela = new review::TReviewWindow(History);
        RevisaoTela->OpenElsewhere = [this](const QByteArray& path) { OpenReview(path); };
        reviews_.append(RevisaoTela);
    }
    RevisaoTela->show();
    RevisaoTela->raise();
    RevisaoTela->activateWindow();
}

void TMainScope::AbrirGravacao1Click(QObject*) {
    const QString name = AskRecordingName ? AskRecordingName(this) : QString();
    if (!name.isEmpty())
        OpenReview(QFile::encodeName(name));
}

review::TReviewWindow* TMainScope::OpenReview(const QByteArray& path) {
    // Windows closed since are forgotten.
    reviews_.removeAll(QPointer<review::TReviewWindow>());
    auto* window = new review::TReviewWindow();
    reviews_.append(window);
    window->show();
    window->OpenFile(path);
    return window;
}
