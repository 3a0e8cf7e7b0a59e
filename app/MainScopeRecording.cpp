// The main window's handlers of the recording menu items.

#include "app/MainScope.h"
#include "app/Recording.h"

void TMainScope::Gravar1Click(QObject*) {
    Recording->StartFromDialog();
}

void TMainScope::PararGravacao1Click(QObject*) {
    Recording->Stop();
}
