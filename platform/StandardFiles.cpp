#include "platform/StandardFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tg {
namespace {

bool g_closed[3] = {};

} // namespace

void OpenMissingStandardFiles() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, since the lower ones are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        g_closed[fd] = true;
    }
}

bool StandardFileWasClosed(int fd) noexcept {
    return fd >= 0 && fd <= 2 && g_closed[fd];
}

} // namespace tg
