/*
 * Hands out connections made by a module loaded at run time. Make asks Load for the module; Load
 * takes the path from ModulePath, opens it and looks up the entry function once, keeping the
 * result in a static. A failure is kept too, so later calls report the same reason without trying
 * again.
 */
#include "broker/Connection.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace broker {

namespace {

// The module built beside this program while it runs from its build tree;
// else the one installed beside it (BINDIR/../LIBDIR/tensiograf).
std::string ModulePath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return TG_MQTT_MODULE_BUILT;
    // readlink writes no terminator; the byte held back above leaves room for it.
    self[n] = '\0';
    std::string program(self);
    if (char build[PATH_MAX]; ::realpath(TG_BUILD_DIR, build)) {
        // The closing slash keeps a neighbour out: "/src/build2/app" does not begin with
        // "/src/build/".
        const std::string tree = std::string(build) + "/";
        if (program.compare(0, tree.size(), tree) == 0)
            return TG_MQTT_MODULE_BUILT;
    }
    return program.substr(0, program.rfind('/')) + "/../" TG_MQTT_MODULE_INSTALLED;
}

struct Module {
    MakeConnectionFunction make = nullptr;
    std::string why;
};

// Loaded once, on the first connection; never unloaded.
const Module& Load() {
    static const Module module = [] {
        Module m;
        const std::string path = ModulePath();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle)
            m.make = reinterpret_cast<MakeConnectionFunction>(::dlsym(handle, kMakeConnectionSymbol));
        // Catches a module that did not open as well as one without the symbol.
        if (!m.make) {
            const char* error = ::dlerror();
            m.why = "Não foi possível carregar o módulo de MQTT do Tensiograf (\"" + path + "\"): " +
                    (error ? error : "sem a função de entrada") + ".";
        }
        return m;
    }();
    return module;
}

} // namespace

std::unique_ptr<Connection> Connection::Make(std::string& error) {
    const Module& module = Load();
    if (!module.make) {
        error = module.why;
        return nullptr;
    }
    // The caller owns what the entry function returns.
    std::unique_ptr<Connection> connection(module.make());
    if (!connection)
        error = "Não foi possível preparar a conexão com o broker: falta memória.";
    return connection;
}

} // namespace broker
