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

} // namespace sources
