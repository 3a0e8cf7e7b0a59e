// The main window's handlers of the review menu items.

#include "app/MainScope.h"
#include "review/ReviewWindow.h"

#include <QFile>

// The window is made on the first call and reused after it. RevisaoTela is a QPointer, so it reads
// as null once the window is deleted, and the next click then makes a new one.
void TMainScope::RevisarTela1Click(QObject*) {
    if (!RevisaoTela) {
        // A window of its own, closed with this one.
        RevisaoTela = new review::TReviewWindow(History);
        RevisaoTela->OpenElsewhere = [this](const QByteArray& path) { OpenReview(path); };
        RevisaoTela->OpenManyElsewhere = [this](const QList<QByteArray>& names) { OpenReview(names); };
        reviews_.append(RevisaoTela);
    }
    RevisaoTela->show();
    RevisaoTela->raise();
    RevisaoTela->activateWindow();
}

void TMainScope::AbrirGravacao1Click(QObject*) {
    // With no AskRecordingNames set, or a cancelled dialog, the list is empty and no window opens.
    const QStringList names = AskRecordingNames ? AskRecordingNames(this) : QStringList();
    QList<QByteArray> files;
    for (const QString& name : names)
        files << QFile::encodeName(name);
    if (!files.isEmpty())
        OpenReview(files);
}

review::TReviewWindow* TMainScope::OpenReview(const QByteArray& path) {
    return OpenReview(QList<QByteArray>{path});
}

review::TReviewWindow* TMainScope::OpenReview(const QList<QByteArray>& names) {
    // Windows closed since are forgotten.
    reviews_.removeAll(QPointer<review::TReviewWindow>());
    auto* window = new review::TReviewWindow();
    // The window is made without a parent, so this entry in reviews_ is what lets the main window
    // find it later.
    reviews_.append(window);
    window->show();
    window->OpenFiles(names);
    return window;
}
