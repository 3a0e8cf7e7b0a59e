#include "Beep.h"

#include <QApplication>

namespace tg {
namespace {

class DisplayBell final : public Beeper {
public:
    void Beep() override { QApplication::beep(); }
};

DisplayBell g_bell;
Beeper* g_beeper = nullptr;

} // namespace

Beeper* SetBeeper(Beeper* beeper) {
    Beeper* old = g_beeper;
    g_beeper = beeper;
    return old;
}

void MessageBeep() {
    (g_beeper ? *g_beeper : static_cast<Beeper&>(g_bell)).Beep();
}

} // namespace tg
