// The main window's handlers of the recording menu items.

#include "app/MainScope.h"
#include "app/Recording.h"

void TMainScope::Gravar1Click(QObject*) {
    const bool was = Recording->Recording();
    Recording->StartFromDialog();
    // The session's review reads the file back for the readings its
    // history no longer holds: its first line is the next reading.
    if (!was && Recording->Recording())
        History.NoteRecording(Recording->Recorder().File(), Recording->Recorder().StartNs());
}

void TMainScope::PararGravacao1Click(QObject*) {
    Recording->Stop();
}
