#pragma once
// Standard input, output and error that the program was started without
// (`>&-`, a daemon that closed them). The next file the program opens, Qt's
// own event descriptor for one, would take the free number, and whatever is
// written to standard output or error would go into it. Each missing one is
// therefore opened on /dev/null first thing, before anything else opens a
// file, and remembered, so that "standard output" can be refused where it
// is asked for.

namespace tg {

// Call first thing in main. Async-signal-safe and allocation-free.
void OpenMissingStandardFiles() noexcept;

// Whether descriptor fd (0, 1 or 2) was closed when OpenMissingStandardFiles
// ran, and now holds /dev/null.
bool StandardFileWasClosed(int fd) noexcept;

} // namespace tg
