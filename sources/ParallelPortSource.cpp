/*
 * Turns the data byte of a parallel port into a reading in volts, sampled when Latest is called.
 * Open selects the port, setFullScale picks the factor for later readings, and Close selects no
 * port, after which Latest returns false.
 */
#include "sources/ParallelPortSource.h"

namespace sources {

long double PortVolts(std::uint8_t b, bool range50) noexcept {
    return ((b * 5.0L) * (range50 ? kVoltsFactor50 : kVoltsFactor5)) * kOneOver255;
}

} // namespace sources

std::unique_ptr<TParallelPortSource> TParallelPortSource::Open(const sources::SourceName& name,
                                                               std::string& error) {
    std::unique_ptr<TParallelPortSource> source(new TParallelPortSource(name));
    source->port_.setPort(name.port);
    // A zero base address after setPort means no usable port; returning nullptr destroys source,
    // which runs Close.
    if (source->port_.BaseAddress() == 0) {
        error = "Porta paralela não disponível, escolha outra.";
        return nullptr;
    }
    return source;
}

TParallelPortSource::~TParallelPortSource() {
    Close();
}

bool TParallelPortSource::Latest(sources::Reading& out) noexcept {
    if (port_.Port() == TPortNumber::None)
        return false;
    const std::uint8_t b = port_.Data();
    out.value = double(sources::PortVolts(b, range50_));
    // Counts calls, not changes: the same byte read twice still gets two numbers.
    out.sequence = ++sequence_;
    out.arrivedNs = sources::MonotonicNs();
    out.raw = b;
    out.digits = 2;
    sources::SetText(out.unit, "V");
    sources::SetText(out.qualifier, "");
    return true;
}

std::string TParallelPortSource::LostReason() const {
    return Lost() ? Name() + " deixou de responder; as leituras seguintes são 0." : std::string();
}

void TParallelPortSource::setFullScale(int volts) noexcept {
    // Other values leave both the factor and the port's auto-feed as they were, so the two stay in
    // step.
    if (volts != 5 && volts != 50)
        return;
    range50_ = volts == 50;
    port_.setAutoFeed(range50_);
}

void TParallelPortSource::Close() noexcept {
    port_.setPort(TPortNumber::None);
}
