#pragma once
// Opening a source by its name (SourceName.h has the forms).

#include "sources/Source.h"
#include "sources/SourceName.h"

#include <memory>
#include <string>
#include <string_view>

namespace sources {

struct OpenResult {
    std::unique_ptr<TSource> source; // nullptr when it could not be opened
    std::string error;               // then: one message for the user, in Portuguese, UTF-8
};

// Parses and opens. A parallel port that cannot be claimed gives exactly
// "Porta paralela não disponível, escolha outra."; the others say why.
// Opening a libsigrok device may take a moment (a serial meter must answer).
OpenResult OpenSource(std::string_view name);
OpenResult OpenSource(const SourceName& name);

// Whether this build reads libsigrok devices.
bool HaveSigrok() noexcept;

// Whether this build's libsigrok has a driver of that name ("demo"). The
// first call starts libsigrok, if nothing has yet.
bool HaveSigrokDriver(std::string_view driver);

// Whether a text is the whole name of a source this machine may have, so
// that opening it is worth a try: a parallel port's name, a serial line
// whose path is a character device, or a libsigrok device whose driver this
// build has, each well formed. A name half typed ("/dev/ttyAC", "demo:chan")
// is not, nor is the user's own terminal ("/dev/tty"). Touches no device.
bool NamesSource(std::string_view text);

} // namespace sources
