#include "sources/SourceScan.h"

#include "sources/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <string_view>
#include <sys/eventfd.h>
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

#if !TENSIOGRAF_SIGROK
std::vector<FoundSource> ScanSigrokDevices(const SigrokScanProgress&) {
    return {};
}
#endif

namespace {

// What the scanning child writes, a line each:
//   driver<TAB>NAME          before the driver's scan
//   found<TAB>TEXT<TAB>LABEL an entry the driver found
//   done                     at the end
// Anything else on its standard output is passed over.

std::string Field(const std::string& text) {
    std::string field = text;
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return field;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

#if TENSIOGRAF_SIGROK // only the scanning child's lines are split
std::vector<std::string_view> Split(std::string_view line, std::size_t most) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < most) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            break;
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    return fields;
}
#endif

void AddOnce(std::vector<FoundSource>& found, FoundSource f) {
    if (std::none_of(found.begin(), found.end(), [&](const FoundSource& g) { return g.text == f.text; }))
        found.push_back(std::move(f));
}

std::string RealPath(const std::string& path) {
    std::string real = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    return real;
}

std::string Seconds(std::chrono::milliseconds t) {
    const long long ms = t.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string SignalName(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev ? std::string("SIG") + abbrev : "o sinal " + std::to_string(signal);
}

// Why a child's scan gave less than it might, or empty when it went through.
std::string ChildProblem(const std::string& what, const ChildOutcome& end, bool complete,
                         std::chrono::milliseconds deadline, const std::string& where) {
    const std::string before = "; a lista traz o que ela achou antes";
    switch (end.end) {
    case ChildEnd::NotStarted:
        return what + " não pôde começar (" + std::strerror(end.code) + ")";
    case ChildEnd::TimedOut:
        return what + " não terminou em " + Seconds(deadline) + where + " e foi interrompida" + before;
    case ChildEnd::Signalled:
        return what + " caiu com " + SignalName(end.code) + where + before;
    case ChildEnd::Cancelled:
        return what + " foi interrompida" + before;
    case ChildEnd::Exited:
        if (end.code != 0)
            return what + " terminou com o código " + std::to_string(end.code) + where + before;
        if (!complete)
            return what + " terminou antes do fim" + where + before;
        return {};
    }
    return {};
}

} // namespace

SigrokScanApart ScanSigrokDevicesApart(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds deadline) {
    SigrokScanApart result;
#if TENSIOGRAF_SIGROK
    ChildOptions options;
    options.argv = argv;
    if (!argv.empty()) {
        // Named as itself, as the program that started it is.
        options.path = argv[0];
        options.argv[0] = RealPath(argv[0]);
    }
    options.environment = {std::string(kSigrokScanChildVariable) + "=1"};
    options.deadline = deadline;
    std::string driver;
    bool complete = false;
    const ChildOutcome end = RunChild(options, [&](std::string_view line) {
        const std::vector<std::string_view> f = Split(line, 3);
        if (f.size() == 2 && f[0] == "driver") {
            driver = std::string(f[1]);
        } else if (f.size() == 3 && f[0] == "found") {
            FoundSource found;
            found.kind = SourceKind::Sigrok;
            found.text = std::string(f[1]);
            found.label = std::string(f[2]);
            AddOnce(result.found, std::move(found));
        } else if (f.size() == 1 && f[0] == "done") {
            complete = true;
        }
    });
    const std::string where = driver.empty() ? "" : " (no driver \"" + ShortName(driver) + "\")";
    result.problem = ChildProblem("a busca de aparelhos do libsigrok", end, complete, deadline, where);
#else
    (void)argv;
    (void)deadline;
#endif
    return result;
}

bool IsSigrokScanChild() {
    const char* value = std::getenv(kSigrokScanChildVariable);
    return value && std::strcmp(value, "1") == 0;
}

int ServeSigrokScan(int fd) {
    SigrokScanProgress progress;
    progress.scanning = [fd](const std::string& driver) { WriteAll(fd, "driver\t" + Field(driver) + "\n"); };
    progress.found = [fd](const FoundSource& f) {
        WriteAll(fd, "found\t" + Field(f.text) + "\t" + Field(f.label) + "\n");
    };
    ScanSigrokDevices(progress);
    return WriteAll(fd, "done\n") ? 0 : 1;
}

} // namespace sources

namespace {

constexpr std::size_t kMostMessages = 20;
// How long the destructor waits for a stopped child to be reaped.
constexpr auto kStopWait = std::chrono::seconds(2);

// PROGRAM --list-ports as a child: its entries, and its messages (the lines
// on its standard error that it wrote itself, "NAME: text").
std::vector<sources::FoundSource> ListPortsChild(const std::string& program,
                                                 std::chrono::milliseconds deadline, int cancelFd,
                                                 std::vector<std::string>& messages) {
    sources::ChildOptions options;
    // Named as itself, so that its messages carry its own name.
    const std::string name = sources::RealPath(program);
    options.path = program;
    options.argv = {name, "--list-ports"};
    // The lister, even where this process was started as the scanning child.
    options.environment = {sources::kSigrokScanChildVariable};
    options.deadline = deadline;
    options.cancelFd = cancelFd;
    options.captureErrors = true;
    options.ownProcessGroup = true;
    const std::string prefix = sources::Basename(name) + ": ";
    std::vector<sources::FoundSource> found;
    const sources::ChildOutcome end = sources::RunChild(
        options,
        [&](std::string_view line) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos)
                return;
            const sources::ParsedName parsed = sources::ParseSourceName(line.substr(0, tab));
            if (!parsed.ok)
                return;
            sources::FoundSource f;
            f.kind = parsed.name.kind;
            f.text = std::string(line.substr(0, tab));
            f.label = std::string(line.substr(tab + 1));
            sources::AddOnce(found, std::move(f));
        },
        [&](std::string_view line) {
            if (line.size() > prefix.size() && line.substr(0, prefix.size()) == prefix &&
                messages.size() < kMostMessages)
                messages.emplace_back(line.substr(prefix.size()));
        });
    if (end.end != sources::ChildEnd::Cancelled) {
        const std::string problem =
            sources::ChildProblem("a busca de fontes", end, /*complete=*/true, deadline, "");
        if (!problem.empty())
            messages.push_back(problem);
    }
    return found;
}

} // namespace

struct TSourceScan::Shared {
    std::mutex mutex; // the state below
    std::condition_variable changed;
    bool running = false;
    bool done = false;
    bool childLive = false; // a child was or is about to be started, and is not reaped yet
    std::vector<sources::FoundSource> results;
    std::vector<std::string> messages;
    // Readable once the scan is to stop.
    int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Held while onDone runs, so that the destructor can wait for it; apart
    // from the state's, so that onDone may ask Done() and Results().
    std::mutex callbackMutex;
    bool abandoned = false;

    ~Shared() {
        if (cancelFd >= 0)
            ::close(cancelFd);
    }
};

TSourceScan::~TSourceScan() {
    if (!shared_)
        return;
    {
        // Waits for a callback under way, so that none runs after this returns.
        std::lock_guard<std::mutex> lock(shared_->callbackMutex);
        shared_->abandoned = true;
    }
    // A child is stopped and reaped; a scan function finishes on its own.
    if (shared_->cancelFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(shared_->cancelFd, &one, sizeof one);
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait_for(lock, kStopWait, [this] { return !shared_->childLive; });
}

void TSourceScan::Start(DoneCallback onDone, ScanFunction scan) {
    if (Running())
        return;
    auto shared = std::make_shared<Shared>();
    shared->running = true;
    shared->childLive = !scan;
    shared_ = shared;
    std::thread([shared, onDone = std::move(onDone), scan = std::move(scan), program = program_,
                 deadline = deadline_] {
        std::vector<sources::FoundSource> found;
        std::vector<std::string> messages;
        try {
            found = scan ? scan() : ListPortsChild(program, deadline, shared->cancelFd, messages);
        } catch (...) {
            // Out of memory in the middle of a scan: nothing found.
        }
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->results = found;
            shared->messages = messages;
            shared->done = true;
            shared->running = false;
            shared->childLive = false;
        }
        shared->changed.notify_all();
        std::lock_guard<std::mutex> lock(shared->callbackMutex);
        if (!shared->abandoned && onDone)
            onDone(found);
    }).detach();
}

bool TSourceScan::Running() const {
    if (!shared_)
        return false;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->running;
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

std::vector<std::string> TSourceScan::Messages() const {
    if (!shared_)
        return {};
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->messages;
}
