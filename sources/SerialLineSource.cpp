#include "sources/SerialLineSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
    return "Porta serial " + device + " não disponível: " + why + ". Escolha outra.";
}

std::string WhyNotOpened(int error) {
    switch (error) {
    case ENOENT:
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
    default:
        return std::strerror(error);
    }
}

} // namespace

std::unique_ptr<TSerialLineSource> TSerialLineSource::Open(const sources::SourceName& name,
                                                           std::string& error) {
    const std::string& device = name.device;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Unavailable(device, WhyNotOpened(errno));
        return nullptr;
    }
    const auto fail = [&](int why) {
        error = Unavailable(device, WhyNotOpened(why));
        ::close(fd);
        return nullptr;
    };
    if (!::isatty(fd))
        return fail(ENOTTY);
    // Exclusive, as the parallel port is: a second reader would take half
    // the lines. flock() also covers root, whom TIOCEXCL lets through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    ::ioctl(fd, TIOCEXCL);

    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return fail(errno);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    const speed_t speed = SpeedOf(name.serial.baud);
    if (speed == B0 || ::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = Unavailable(device, "não aceita a velocidade " + std::to_string(name.serial.baud));
        ::close(fd);
        return nullptr;
    }

    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return fail(errno);
    std::unique_ptr<TSerialLineSource> source(new TSerialLineSource(name, fd, wake));
    source->reader_ = std::thread([s = source.get()] { s->Run(); });
    return source;
}

TSerialLineSource::TSerialLineSource(const sources::SourceName& name, int fd, int wake)
    : TSource(sources::SourceKind::SerialLine, name.text), device_(name.device), options_(name.serial),
      fd_(fd), wake_(wake) {}

TSerialLineSource::~TSerialLineSource() {
    Close();
}

void TSerialLineSource::setFullScale(int volts) noexcept {
    fullScale_.store(volts, std::memory_order_relaxed);
}

void TSerialLineSource::Close() noexcept {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        reader_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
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
    const auto publish = [&state](const sources::Reading& r) { state.latest.Publish(r); };
    const auto lost = [&](const std::string& why) {
        state.MarkLost(("A porta serial " + device_ + " " + why + ".").c_str());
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
                parser.setFullScale(fullScale_.load(std::memory_order_relaxed));
                parser.Feed(buffer, std::size_t(n), publish);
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
    rejected_ = parser.Rejected();
}
