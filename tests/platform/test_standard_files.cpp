// A program started with standard output or error closed (`>&-`): the
// numbers are taken by /dev/null before anything else opens a file, so
// what is written there goes nowhere instead of into the program's own
// descriptors (Qt's event descriptor took number 1 before).

#include "platform/StandardFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether fd is /dev/null.
bool IsNull(int fd) {
    struct stat st, null;
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

TEST(StandardFiles, ClosedOnesAreTakenByDevNullBeforeAnythingElse) {
    const struct {
        const char* what;
        bool close[3];
    } cases[] = {
        {"standard output", {false, true, false}},
        {"standard output and error", {false, true, true}},
        {"all three", {true, true, true}},
        {"none", {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls here: the parent has threads.
            int bad = 0;
            for (int fd = 0; fd <= 2; ++fd)
                if (c.close[fd])
                    ::close(fd);
            tg::OpenMissingStandardFiles();
            const int other = ::eventfd(0, EFD_CLOEXEC); // as Qt's first descriptor
            if (other <= 2)
                bad |= 1;
            for (int fd = 0; fd <= 2; ++fd) {
                if (tg::StandardFileWasClosed(fd) != c.close[fd])
                    bad |= 2;
                if (c.close[fd] && !IsNull(fd))
                    bad |= 4;
            }
            if (c.close[1] && ::write(1, "x", 1) != 1)
                bad |= 8;
            ::_exit(bad);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a later file took a standard number, 2: wrongly remembered, "
                                             "4: not /dev/null, 8: not writable";
    }
}

} // namespace
