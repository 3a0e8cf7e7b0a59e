#pragma once
// Another Tensiograf as a source: what it publishes under a prefix on an
// MQTT broker (broker/Subscriber.h), read back and handed on at the pace it
// was taken (RemotePacer.h), with its value, unit and decimals.
//
// Readings that cannot come are never made up. A gap in the publisher's
// numbers, the publisher gone (its status "offline", set by its Last Will if
// it was killed) and the broker gone interrupt the source: no reading is
// given, the communication LED goes dark and the reason is told once, but
// the source stays chosen and resumes by itself with the next reading, as
// the bench it watches comes back. That is what the user of a remote bench
// expects of a link that can drop: a serial meter that is unplugged is gone
// until chosen again, a network that blinks is not. Only a broker that
// refuses the user or whose certificate does not verify, which trying again
// cannot mend, loses the source for good.

#include "sources/RemotePacer.h"
#include "sources/Source.h"
#include "sources/SourceName.h"

#include <memory>
#include <string>

class TRemoteSource final : public TSource {
public:
    // How long opening waits for the broker's answer.
    static constexpr int kOpenTimeoutMs = 10000;

    // Connects to the broker and subscribes to the prefix; nullptr with a
    // message for the user in error when the broker is not there, refuses
    // the user or its certificate does not verify, or does not answer in
    // time. The password comes from TENSIOGRAF_MQTT_PASSWORD.
    static std::unique_ptr<TRemoteSource> Open(const sources::SourceName& name, std::string& error);
    ~TRemoteSource() override;

    bool Interrupted() const noexcept override;
    std::uint64_t Interruptions() const noexcept override;
    std::string InterruptionReason() const override;
    Skipped SkippedInputs() const noexcept override;
    void Close() noexcept override;

    struct Shared;

private:
    TRemoteSource(const sources::SourceName& name, std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};
