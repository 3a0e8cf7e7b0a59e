/*
 * Turns a source's name into an open source: the text is parsed once, its kind picks the class
 * whose Open is called, and that class's answer, source or error, goes back to the caller.
 * NamesSource relies on the same parse to judge a name without opening anything. A build without
 * TENSIOGRAF_SIGROK gets its answers about drivers and devices here, so callers need no
 * conditional code.
 */
#include "sources/Sources.h"

#include "sources/ParallelPortSource.h"
#include "sources/RemoteSource.h"
#include "sources/SerialLineSource.h"
#include "sources/SourceScan.h"

#include <sys/stat.h>
#if TENSIOGRAF_SIGROK
#include "sources/SigrokSource.h"
#endif

namespace sources {

OpenResult OpenSource(std::string_view name) {
    ParsedName parsed = ParseSourceName(name);
    if (!parsed.ok)
        return {nullptr, parsed.error};
    return OpenSource(parsed.name);
}

OpenResult OpenSource(const SourceName& name) {
    OpenResult result;
    switch (name.kind) {
    case SourceKind::ParallelPort:
        result.source = TParallelPortSource::Open(name, result.error);
        break;
    case SourceKind::SerialLine:
        result.source = TSerialLineSource::Open(name, result.error);
        break;
    case SourceKind::Sigrok:
#if TENSIOGRAF_SIGROK
        result.source = TSigrokSource::Open(name, result.error);
#else
        // The source stays nullptr on this path, so the message is all the caller gets.
        result.error = "Dispositivo " + ShortName(name.text) +
                       " não disponível: este Tensiograf foi feito sem o libsigrok. Escolha outro.";
#endif
        break;
    case SourceKind::Remote:
        result.source = TRemoteSource::Open(name, result.error);
        break;
    }
    return result;
}

bool NamesSource(std::string_view text) {
    const ParsedName parsed = ParseSourceName(text);
    if (!parsed.ok)
        return false;
    switch (parsed.name.kind) {
    case SourceKind::ParallelPort:
        return true;
    case SourceKind::SerialLine: {
        // The user's terminal is never opened: "/dev/tty" is on the way to
        // "/dev/ttyUSB0" and is no source to try.
        struct stat st {};
        // The order matters: st is filled in only when stat succeeds, and st_rdev identifies a
        // device only for a device node.
        return ::stat(parsed.name.device.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
               !TerminalRefusal(st.st_rdev);
    }
    case SourceKind::Sigrok:
        // Without libsigrok this is false for every driver, so even a well formed name is refused.
        return HaveSigrokDriver(parsed.name.device);
    case SourceKind::Remote:
        // A whole address: what answers there is known once it is opened.
        return true;
    }
    return false;
}

#if !TENSIOGRAF_SIGROK
bool HaveSigrok() noexcept {
    return false;
}

bool HaveSigrokDriver(std::string_view) {
    return false;
}

std::vector<FoundSource> ScanSigrokDevices() {
    return {};
}
#endif

} // namespace sources
