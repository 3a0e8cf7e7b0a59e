// Source names as typed in the port box or given to --port: ParseSourceName
// and the texts made of a name (ShortName, StorableName) on any bytes.

#include "FuzzCheck.h"
#include "broker/Address.h"
#include "sources/SourceName.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const sources::ParsedName parsed = sources::ParseSourceName(text);
    if (!parsed.ok) {
        FUZZ_CHECK(!parsed.error.empty());
        // A message quotes what was typed, cut at whole characters.
        if (broker::ValidUtf8(text.data(), text.size()))
            FUZZ_CHECK(broker::ValidUtf8(parsed.error.data(), parsed.error.size()));
    } else {
        const sources::SourceName& n = parsed.name;
        FUZZ_CHECK(n.text == text);
        switch (n.kind) {
        case sources::SourceKind::ParallelPort:
            FUZZ_CHECK(n.port != TPortNumber::None && sources::ParallelPortNumber(text) == n.port);
            break;
        case sources::SourceKind::SerialLine: {
            FUZZ_CHECK(!n.device.empty() && n.device[0] == '/');
            FUZZ_CHECK(text.substr(0, n.device.size()) == n.device);
            const auto& rates = sources::SerialBaudRates();
            FUZZ_CHECK(std::find(rates.begin(), rates.end(), n.serial.baud) != rates.end());
            FUZZ_CHECK(n.serial.counts >= 0);
            FUZZ_CHECK(std::isfinite(n.serial.vref) && n.serial.vref >= 0);
            break;
        }
        case sources::SourceKind::Sigrok:
            FUZZ_CHECK(!n.device.empty());
            for (const auto& [key, value] : n.options)
                FUZZ_CHECK(!key.empty() && key != "channel" && value.find(':') == std::string::npos);
            break;
        case sources::SourceKind::Remote: {
            broker::Address again;
            std::string error;
            FUZZ_CHECK(sources::LooksLikeAddress(text));
            FUZZ_CHECK(broker::ParseAddress(std::string(text), again, error));
            FUZZ_CHECK(again.host == n.remote.host && again.port == n.remote.port &&
                       again.prefix == n.remote.prefix && again.user == n.remote.user);
            break;
        }
        }
        // A name taken holds no password: the settings keep it as it is.
        FUZZ_CHECK(sources::StorableName(text) == text);
    }

    // What the settings keep holds nothing between a user and the '@'.
    const std::string stored = sources::StorableName(text);
    FUZZ_CHECK(sources::StorableName(stored) == stored);
    if (sources::LooksLikeAddress(stored)) {
        const std::size_t start = stored.find("://") + 3;
        const std::string authority = stored.substr(start, stored.find('/', start) - start);
        const std::size_t at = authority.rfind('@');
        if (at != std::string::npos)
            FUZZ_CHECK(authority.substr(0, at).find(':') == std::string::npos);
    }

    // A message's name is short, and whole characters.
    const std::string shortName = sources::ShortName(text);
    FUZZ_CHECK(shortName.size() <= sources::kShortName + 3);
    if (size <= sources::kShortName)
        FUZZ_CHECK(shortName == text);
    if (broker::ValidUtf8(text.data(), text.size()))
        FUZZ_CHECK(broker::ValidUtf8(shortName.data(), shortName.size()));
    return 0;
}
