#include "sources/SerialLineSource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t SpeedOf(unsigned baud) {
    switch (baud) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 2500000:
        return B2500000;
    case 3000000:
        return B3000000;
    case 3500000:
        return B3500000;
    case 4000000:
        return B4000000;
    default:
        return B0;
    }
}

std::string Unavailable(const std::string& device, const std::string& why) {
    return "Porta serial " + sources::ShortName(device) + " não disponível: " + why + ". Escolha outra.";
}

std::string WhyNotOpened(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return "o dispositivo não existe (está conectado?)";
    case EACCES:
    case EPERM:
        return "sem permissão de acesso (o usuário precisa estar no grupo dialout)";
    case EBUSY:
    case EWOULDBLOCK:
        return "em uso por outro programa";
    case ENOTTY:
        return "não é uma porta serial";
    case EISDIR:
        return "é uma pasta, não uma porta serial";
    case ENAMETOOLONG:
        return "o caminho é longo demais";
    default:
        return std::strerror(error);
    }
}

// A name that is no device but begins with one ("/dev/ttyACM0:parity=even")
// has misspelt options: say which, rather than that the device is missing.
std::string NotOpened(const std::string& device, int error) {
    if (error == ENOENT) {
        for (std::size_t colon = device.rfind(':'); colon != std::string::npos && colon > 0;
             colon = device.rfind(':', colon - 1)) {
            struct stat st {};
            const std::string head = device.substr(0, colon);
            if (::stat(head.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
                std::string why =
                    sources::SerialOptionsError(head, std::string_view(device).substr(colon + 1));
                if (!why.empty())
                    return why;
                break;
            }
        }
    }
    return Unavailable(device, WhyNotOpened(error));
}

const char* const kOwnTerminal = "é o terminal deste programa, não uma porta serial";

// The terminal this process runs in: its controlling terminal, and those on
// its standard streams.
bool IsOwnTerminal(dev_t device) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device && ::isatty(fd))
            return true;
    }
    // /proc/self/stat: "pid (comm) state ppid pgrp session tty_nr ..."; comm
    // may hold blanks and parentheses, so fields count from the last ')'.
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');
    if (!p)
        return false;
    ++p;
    for (int field = 3; field < 7 && p; ++field)
        p = std::strchr(p + 1, ' ');
    if (!p)
        return false;
    const long ttyNr = std::strtol(p + 1, nullptr, 10);
    if (ttyNr == 0)
        return false;
    const unsigned major = unsigned(ttyNr >> 8) & 0xfff;
    const unsigned minor = unsigned(ttyNr & 0xff) | (unsigned(ttyNr >> 12) & 0xfff00);
    return device == makedev(major, minor);
}

} // namespace

const char* sources::TerminalRefusal(dev_t device) {
    const unsigned maj = major(device), min = minor(device);
    if (maj == 5 && min == 0)
        return kOwnTerminal; // /dev/tty is whoever opens it's own terminal
    if (maj == 5 && min == 1)
        return "é o console do sistema, não uma porta serial";
    if (maj == 5 && min == 2)
        return "é o multiplexador de pseudoterminais, não uma porta serial";
    if (maj == 4 && min < 64)
        return "é um console virtual, não uma porta serial"; // 64 and up are ttyS*
    if (IsOwnTerminal(device))
        return kOwnTerminal;
    return nullptr;
}

std::unique_ptr<TSerialLineSource> TSerialLineSource::Open(const sources::SourceName& name,
                                                           std::string& error) {
    const std::string& device = name.device;
    // Refused before it is opened: opening may already act on a terminal.
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        if (const char* why = sources::TerminalRefusal(st.st_rdev)) {
            error = Unavailable(device, why);
            return nullptr;
        }
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = NotOpened(device, errno);
        return nullptr;
    }
    const auto fail = [&](const std::string& why) {
        error = Unavailable(device, why);
        ::close(fd);
        return nullptr;
    };
    // And again on what was opened, in case the name changed in between.
    if (::fstat(fd, &st) != 0)
        return fail(WhyNotOpened(errno));
    if (!S_ISCHR(st.st_mode) || !::isatty(fd))
        return fail(WhyNotOpened(ENOTTY));
    if (const char* why = sources::TerminalRefusal(st.st_rdev))
        return fail(why);
    // Exclusive, as the parallel port is: a second reader would take half
    // the lines. flock() also covers root, whom TIOCEXCL lets through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(WhyNotOpened(errno == EWOULDBLOCK ? EBUSY : errno));

    Found found;
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0)
        found.exclusive = exclusive != 0;
    if (::tcgetattr(fd, &found.settings) != 0)
        return fail(WhyNotOpened(errno));
    ::ioctl(fd, TIOCEXCL);

    termios t = found.settings;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    const speed_t speed = SpeedOf(name.serial.baud);
    if (speed == B0 || ::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = Unavailable(device, "não aceita a velocidade " + std::to_string(name.serial.baud));
        Release(fd, found);
        return nullptr;
    }
    // What came before the port was ours is of another time: its readings
    // would be stamped with this one.
    ::tcflush(fd, TCIFLUSH);

    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        error = Unavailable(device, WhyNotOpened(errno));
        Release(fd, found);
        return nullptr;
    }
    std::unique_ptr<TSerialLineSource> source(new TSerialLineSource(name, fd, found, wake));
    source->reader_ = std::thread([s = source.get()] { s->Run(); });
    return source;
}

TSerialLineSource::TSerialLineSource(const sources::SourceName& name, int fd, const Found& found, int wake)
    : TSource(sources::SourceKind::SerialLine, name.text), device_(name.device), options_(name.serial),
      fd_(fd), found_(found), wake_(wake) {}

TSerialLineSource::~TSerialLineSource() {
    Close();
}

void TSerialLineSource::setFullScale(int volts) noexcept {
    fullScale_.store(volts, std::memory_order_relaxed);
}

// The port as it was found: its settings, then its exclusive mode, then the
// lock, so that nobody can take it before it is whole again. A device that
// is gone refuses the first two, which then do not matter.
void TSerialLineSource::Release(int fd, const Found& found) noexcept {
    ::tcsetattr(fd, TCSANOW, &found.settings);
    if (!found.exclusive)
        ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void TSerialLineSource::Close() noexcept {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
    if (fd_ >= 0) {
        Release(fd_, found_);
        fd_ = -1;
    }
    if (wake_ >= 0) {
        ::close(wake_);
        wake_ = -1;
    }
}

void TSerialLineSource::Run() noexcept {
    sources::SerialLineParser parser(options_, /*dropFirstLine=*/true);
    sources::SourceState& state = *State();
    sources::PeriodEstimate period;
    const auto publish = [&](const sources::Reading& r) {
        if (const std::int64_t ns = period.Arrived(r.arrivedNs))
            state.periodNs.store(ns, std::memory_order_relaxed);
        state.Publish(r);
    };
    const auto skipped = [&state](const char* why) { state.Skip(why); };
    const auto lost = [&](const std::string& why) {
        state.MarkLost(("A porta serial " + sources::ShortName(device_) + " " + why + ".").c_str());
    };
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            lost("deixou de responder (" + std::string(std::strerror(errno)) + ")");
            break;
        }
        if (fds[1].revents)
            break; // closed
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Whatever is still buffered comes first; the end shows as 0 or EIO.
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                // The lines that end in these bytes arrived now.
                const std::int64_t now = sources::MonotonicNs();
                parser.setFullScale(fullScale_.load(std::memory_order_relaxed));
                parser.Feed(buffer, std::size_t(n), now, publish, skipped);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN) && !(fds[0].revents & (POLLHUP | POLLERR)))
                continue;
            lost(n == 0 || errno == EIO || errno == ENODEV || errno == ENXIO
                     ? "foi desconectada"
                     : "deixou de responder (" + std::string(std::strerror(errno)) + ")");
            break;
        }
        if (fds[0].revents & POLLNVAL) {
            lost("foi fechada");
            break;
        }
    }
}
