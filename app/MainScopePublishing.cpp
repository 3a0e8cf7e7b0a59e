// The main window's handler of the publishing menu item.

#include "app/MainScope.h"
#include "app/Publishing.h"

void TMainScope::Publicar1Click(QObject*) {
    Publishing->ShowDialog();
}
