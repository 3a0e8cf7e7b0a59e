// tensiograf-demo: the same program on a simulated front end, for trying it
// without hardware. LPT1 carries a slowly drifting test signal, LPT2 is held
// by another program and LPT3 does not exist.

#include "app/Tensiograf.h"
#include "parport/PortIO.h"
#include "parport/SimulatedFrontEnd.h"

int main(int argc, char** argv) {
    static tg::SimulatedFrontEnd frontEnd;
    tg::SetPortBackend(&frontEnd);
    const int code = RunTensiograf(argc, argv, /*simulated=*/true);
    tg::SetPortBackend(nullptr);
    return code;
}
