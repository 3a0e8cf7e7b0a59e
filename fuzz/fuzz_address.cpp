// A broker's address as typed (--publish, a remote source, the publishing
// dialog): ParseAddress on any bytes. An address read and written again
// (Text) reads as the same address.

#include "FuzzCheck.h"
#include "broker/Address.h"
#include "broker/Payloads.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    broker::Address address;
    std::string error;
    if (!broker::ParseAddress(text, address, error)) {
        FUZZ_CHECK(!error.empty());
        // A message quotes what was typed, cut at whole characters.
        if (broker::ValidUtf8(text.data(), text.size()))
            FUZZ_CHECK(broker::ValidUtf8(error.data(), error.size()));
        return 0;
    }
    FUZZ_CHECK(!address.host.empty() && !address.prefix.empty());
    FUZZ_CHECK(address.port >= 1 && address.port <= 65535);
    for (char c : address.prefix)
        FUZZ_CHECK(c != '+' && c != '#' && c != '\0');
    FUZZ_CHECK(address.prefix[0] != '$' && address.prefix[0] != '/' && address.prefix.back() != '/');
    FUZZ_CHECK(address.prefix.find("//") == std::string::npos);

    broker::Address again;
    std::string againError;
    FUZZ_CHECK(broker::ParseAddress(address.Text(), again, againError));
    FUZZ_CHECK(again.tls == address.tls && again.host == address.host && again.port == address.port &&
               again.user == address.user && again.prefix == address.prefix);

    const std::string id = broker::DiscoveryId(address);
    FUZZ_CHECK(!id.empty());
    for (char c : id)
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    return 0;
}
