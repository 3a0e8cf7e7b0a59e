#include "record/ServiceNotices.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

// Whether standard error is the stream systemd connected to the journal:
// JOURNAL_STREAM holds its device and inode ("dev:ino"), which a redirected
// standard error no longer matches.
bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2)
        return false;
    struct stat st;
    return ::fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

} // namespace

const char* LinePrefix(Priority priority) {
    static const bool journal = StandardErrorIsJournal();
    if (!journal)
        return "";
    switch (priority) {
    case Priority::Error:
        return "<3>";
    case Priority::Warning:
        return "<4>";
    case Priority::Info:
        break;
    }
    return "<6>";
}

QByteArray ForJournal(Priority priority, QByteArray text) {
    const char* prefix = LinePrefix(priority);
    if (!*prefix || text.isEmpty())
        return text;
    // The journal takes each line on its own: every line gets the prefix.
    const bool whole = text.endsWith('\n');
    if (whole)
        text.chop(1);
    text = prefix + text.replace("\n", QByteArray("\n") + prefix);
    return whole ? text + '\n' : text;
}

Notices::Notices() {
    active_ = std::getenv("NOTIFY_SOCKET") != nullptr;
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        watchdogNs_ = std::int64_t(usec) * 1000;
}

void Notices::Send(const QByteArray& text) {
    // Nothing to tell outside systemd; a manager that went away is not
    // the recording's business.
    (void)sd_notify(0, text.constData());
}

void Notices::Ready(const QString& status) {
    Send("READY=1\nSTATUS=" + status.toUtf8());
}

void Notices::Status(const QString& status) {
    Send("STATUS=" + status.toUtf8());
}

void Notices::Tick(std::int64_t nowNs) noexcept {
    if (watchdogNs_ <= 0)
        return;
    if (pinged_ && nowNs - lastPingNs_ < watchdogNs_ / 2)
        return;
    pinged_ = true;
    lastPingNs_ = nowNs;
    (void)sd_notify(0, "WATCHDOG=1");
}

void Notices::Stopping(const QString& status) {
    Send("STOPPING=1\nSTATUS=" + status.toUtf8());
}

} // namespace service
