#include "sources/SourceScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sources {

namespace {

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Basename(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

// The USB device above a tty's device folder: its product name, or its ids.
bool UsbProduct(const std::string& ttyDevice, std::string& product) {
    char* real = ::realpath(ttyDevice.c_str(), nullptr);
    if (!real)
        return false;
    std::string dir = real;
    std::free(real);
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        if (Exists(dir + "/idVendor")) {
            product = ReadLine(dir + "/product");
            if (product.empty())
                product = ReadLine(dir + "/idVendor") + ":" + ReadLine(dir + "/idProduct");
            return true;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
    return false;
}

struct Port {
    bool usb;
    std::string name;
    FoundSource found;
};

// ttyACM2 before ttyACM10.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9')
            --i;
        return std::make_pair(s.substr(0, i), i < s.size() ? std::stoul(s.substr(i)) : 0UL);
    };
    return split(a) < split(b);
}

} // namespace

std::vector<FoundSource> ListSerialPorts(const std::string& sysRoot, const std::string& devRoot) {
    std::vector<Port> ports;
    const std::string classDir = sysRoot + "/class/tty";
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir)
        return {};
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string tty = classDir + "/" + name;
        // Virtual terminals and ptys have no device behind them.
        if (!Exists(tty + "/device"))
            continue;
        const std::string node = devRoot + "/" + name;
        if (!Exists(node))
            continue;
        // The 8250 driver registers every legacy port whether a UART is
        // there or not; type 0 means none was found.
        if (Basename(LinkTarget(tty + "/device/driver")) == "serial8250" && ReadLine(tty + "/type") == "0")
            continue;
        Port p;
        p.name = name;
        std::string product;
        p.usb = UsbProduct(tty + "/device", product);
        p.found.kind = SourceKind::SerialLine;
        p.found.text = node;
        p.found.label = p.usb ? "Serial USB (" + product + ")" : "Porta serial";
        ports.push_back(std::move(p));
    }
    ::closedir(dir);
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
        return a.usb != b.usb ? a.usb : NaturalLess(a.name, b.name);
    });
    std::vector<FoundSource> found;
    for (auto& p : ports)
        found.push_back(std::move(p.found));
    return found;
}

std::vector<FoundSource> ScanSources() {
    std::vector<FoundSource> found = ScanSigrokDevices();
    for (auto& port : ListSerialPorts())
        found.push_back(std::move(port));
    return found;
}

} // namespace sources

struct TSourceScan::Shared {
    std::mutex mutex; // the state below
    bool running = false;
    bool done = false;
    std::vector<sources::FoundSource> results;
    // Held while onDone runs, so that the destructor can wait for it; apart
    // from the state's, so that onDone may ask Done() and Results().
    std::mutex callbackMutex;
    bool abandoned = false;
};

TSourceScan::~TSourceScan() {
    if (!shared_)
        return;
    // Waits for a callback under way, so that none runs after this returns;
    // the scan's thread itself finishes on its own.
    std::lock_guard<std::mutex> lock(shared_->callbackMutex);
    shared_->abandoned = true;
}

void TSourceScan::Start(DoneCallback onDone, std::function<std::vector<sources::FoundSource>()> scan) {
    if (shared_) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->running)
            return;
    }
    auto shared = std::make_shared<Shared>();
    shared->running = true;
    if (!scan)
        scan = sources::ScanSources;
    shared_ = shared;
    std::thread([shared, onDone = std::move(onDone), scan = std::move(scan)] {
        std::vector<sources::FoundSource> found;
        try {
            found = scan();
        } catch (...) {
            // Out of memory in the middle of a scan: nothing found.
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->results = found;
            shared->done = true;
            shared->running = false;
        }
        std::lock_guard<std::mutex> lock(shared->callbackMutex);
        if (!shared->abandoned && onDone)
            onDone(found);
    }).detach();
}

bool TSourceScan::Done() const {
    if (!shared_)
        return false;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->done;
}

std::vector<sources::FoundSource> TSourceScan::Results() const {
    if (!shared_)
        return {};
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->results;
}
