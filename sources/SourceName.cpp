/*
 * Reads the text that names a source into a SourceName, or into an error message for the user.
 * ParseSourceName tries the parallel ports first, refuses blanks and control characters, then goes
 * by form: a scheme with "://" is a remote address, a leading '/' a serial path, and the rest a
 * libsigrok driver. The option helpers stop at the first problem and work on views into the
 * caller's text, which must outlive them; what is kept in the SourceName is copied. ShortName and
 * StorableName make the forms of a name fit for messages and for keeping.
 */
#include "sources/SourceName.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sources {

namespace {

// Names and values in messages are quoted by ShortName: a pasted page of
// text would otherwise fill the message box.
std::string Quoted(std::string_view s) {
    return "\"" + ShortName(s) + "\"";
}

std::string NotAName(std::string_view text) {
    return Quoted(text) + " não é o nome de uma fonte: escreva LPT1, LPT2 ou LPT3, uma porta serial como "
                          "/dev/ttyACM0:baud=9600 ou um dispositivo do libsigrok como demo:channel=A1.";
}

// A dash may not come first: "demo-2" passes and "-demo" does not.
bool IsDriverName(std::string_view s) {
    // libsigrok's driver names: lowercase letters, digits and dashes.
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9')))
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool IsKey(std::string_view s) {
    // The empty check is needed because all_of is true for an empty range, which would let "=5"
    // through.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// ParseSerial uses these keys to find where the path ends. A new key needs a line here and its own
// branch in ApplySerialOptions, whose last else takes whatever is left as vref.
bool IsSerialKey(std::string_view s) {
    return s == "baud" || s == "label" || s == "counts" || s == "vref";
}

// Spaces and control characters belong in no name: they are a typing slip
// or noise, and would not survive the settings file.
bool HasBlankOrControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, the bytes of accented letters in UTF-8 would be negative where char is
        // signed, and would count as control characters.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

using Options = std::vector<std::pair<std::string_view, std::string_view>>;

// Splits "k=v:k=v" (the options of the name whole) into its options,
// checking each option's form.
bool SplitOptionList(std::string_view rest, std::string_view whole, Options& options, std::string& error) {
    // Takes one option a turn: "channel=A1:limit=5" gives channel=A1, then limit=5. A ':' at the
    // end leaves an empty option for the next turn, which is refused.
    for (;;) {
        const std::size_t next = rest.find(':');
        const std::string_view option = rest.substr(0, next);
        const std::size_t eq = option.find('=');
        if (option.empty()) {
            error = "Opção vazia em " + Quoted(whole) + ": separe as opções com um só ':'.";
            return false;
        }
        // The first '=' divides key from value, so "a=b=c" is key "a" with value "b=c". Both "a"
        // and "a=" are refused as having no value.
        if (eq == std::string_view::npos || eq + 1 == option.size()) {
            error = "Opção " + Quoted(option.substr(0, eq)) + " sem valor em " + Quoted(whole) +
                    ": escreva chave=valor.";
            return false;
        }
        const std::string_view key = option.substr(0, eq);
        if (!IsKey(key)) {
            error = "Opção " + Quoted(key) + " inválida em " + Quoted(whole) +
                    ": uma chave tem só letras minúsculas, algarismos e '_'.";
            return false;
        }
        options.emplace_back(key, option.substr(eq + 1));
        if (next == std::string_view::npos)
            return true;
        rest = rest.substr(next + 1);
    }
}

// Compares each key with those before it and leaves the list in the order written; an empty list
// passes.
bool NoKeyTwice(const Options& options, std::string_view whole, std::string& error) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (options[i].first == options[j].first) {
                error =
                    "A opção " + Quoted(options[i].first) + " aparece duas vezes em " + Quoted(whole) + ".";
                return false;
            }
        }
    }
    return true;
}

// Splits "head:k=v:k=v" at its first ':' into the head and its options, as
// sigrok-cli does.
bool SplitOptions(std::string_view text, std::string_view& head, Options& options, std::string& error) {
    const std::size_t colon = text.find(':');
    // Without a ':' the whole text is the head and the options stay empty: "demo" alone is a
    // complete name.
    head = text.substr(0, colon);
    if (colon == std::string_view::npos)
        return true;
    return SplitOptionList(text.substr(colon + 1), text, options, error) && NoKeyTwice(options, text, error);
}

// The whole text must be the number: "9600x" fails although from_chars accepts its start, and so
// do a leading '+' or space. On such a failure out may already hold the 9600, so callers must go
// by the result.
template <typename T> bool ParseInteger(std::string_view s, T& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool ParsePositiveNumber(std::string_view s, double& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars also reads "inf" and "nan"; these are refused here, as are zero and negative
    // numbers.
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out) && out > 0;
}

bool ApplySerialOptions(std::string_view path, std::string_view whole, const Options& options,
                        SerialOptions& s, std::string& error) {
    // ParseSerial and SerialOptionsError gather their options without SplitOptions, so repeated
    // keys are looked for here. Options are written into s one by one; after a failure s may be
    // partly filled.
    if (!NoKeyTwice(options, whole, error))
        return false;
    bool haveVref = false;
    for (const auto& [key, value] : options) {
        if (!IsSerialKey(key)) {
            error = "Opção " + Quoted(key) + " desconhecida para a porta serial " + Quoted(path) +
                    ": use baud, label, counts ou vref.";
            return false;
        }
        // Reached from ParseSerial, which accepts "baud=" as an option; SplitOptionList has
        // already refused it on the other route.
        if (value.empty()) {
            error = "Opção " + Quoted(key) + " sem valor em " + Quoted(whole) + ": escreva chave=valor.";
            return false;
        }
        if (key == "baud") {
            const auto& rates = SerialBaudRates();
            // The binary search relies on SerialBaudRates() being in ascending order.
            if (!ParseInteger(value, s.baud) || !std::binary_search(rates.begin(), rates.end(), s.baud)) {
                std::string list;
                for (unsigned r : rates)
                    list += (list.empty() ? "" : ", ") + std::to_string(r);
                error =
                    "Velocidade " + Quoted(value) + " inválida para " + Quoted(path) + ": use " + list + ".";
                return false;
            }
        } else if (key == "label") {
            if (value.find_first_of(",;") != std::string_view::npos) {
                error = "O rótulo " + Quoted(value) +
                        " não pode ter ',' nem ';', que separam os valores na linha.";
                return false;
            }
            s.label = std::string(value);
        } else if (key == "counts") {
            // Zero is refused, so that a 0 found after the loop means that no counts option was
            // given.
            if (!ParseInteger(value, s.counts) || s.counts < 1 || s.counts > 2147483647) {
                error =
                    "\"counts\" deve ser um inteiro de 1 a 2147483647, a contagem do conversor no fundo de "
                    "escala (como 1023), e não " +
                    Quoted(value) + ".";
                return false;
            }
        } else {
            if (!ParsePositiveNumber(value, s.vref) || s.vref > 1e6) {
                error = "\"vref\" deve ser a tensão do fundo de escala em volts, um número positivo como 5 "
                        "ou 3.3, e não " +
                        Quoted(value) + ".";
                return false;
            }
            haveVref = true;
        }
    }
    // Checked after the loop, so that the two may come in either order: "vref=5:counts=1023" is
    // accepted.
    if (haveVref && s.counts == 0) {
        error = "\"vref\" só vale com \"counts\": diz quantos volts são as contagens do fundo de escala.";
        return false;
    }
    return true;
}

// A serial line's options are the known keys at the end; the rest, colons
// included, is the path.
bool ParseSerial(std::string_view text, SourceName& name, std::string& error) {
    std::string_view path = text;
    Options options;
    // Takes options off the end while their key is known. "/dev/x:1.0:baud=9600:label=V" gives up
    // label, then baud, and stops at "1.0", leaving "/dev/x:1.0" as the path. An unknown key also
    // stops it, and stays in the path with everything before it.
    for (;;) {
        const std::size_t colon = path.rfind(':');
        if (colon == std::string_view::npos)
            break;
        const std::string_view option = path.substr(colon + 1);
        const std::size_t eq = option.find('=');
        if (eq == std::string_view::npos || !IsSerialKey(option.substr(0, eq)))
            break;
        options.emplace_back(option.substr(0, eq), option.substr(eq + 1));
        path = path.substr(0, colon);
    }
    // They were gathered last to first; turned round, the first faulty option as written is the
    // one reported.
    std::reverse(options.begin(), options.end());
    if (path.size() < 2 || path.back() == '/') {
        error = Quoted(path) + " não é o caminho de uma porta serial (como /dev/ttyACM0).";
        return false;
    }
    name.kind = SourceKind::SerialLine;
    name.device = std::string(path);
    return ApplySerialOptions(path, text, options, name.serial, error);
}

// Options are split before the driver name is checked, so a faulty option is reported first. Only
// "channel" is taken out; the others are kept in the order written, and whether the driver knows
// them is not decided here.
bool ParseSigrok(std::string_view text, SourceName& name, std::string& error) {
    std::string_view driver;
    Options options;
    if (!SplitOptions(text, driver, options, error))
        return false;
    if (!IsDriverName(driver)) {
        error = NotAName(text);
        return false;
    }
    name.kind = SourceKind::Sigrok;
    name.device = std::string(driver);
    for (const auto& [key, value] : options) {
        if (key == "channel")
            name.channel = std::string(value);
        else
            name.options.emplace_back(std::string(key), std::string(value));
    }
    return true;
}

bool ParseRemote(std::string_view text, SourceName& name, std::string& error) {
    if (!broker::ParseAddress(std::string(text), name.remote, error))
        return false;
    name.kind = SourceKind::Remote;
    return true;
}

} // namespace

bool LooksLikeAddress(std::string_view text) noexcept {
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return false;
    // A scheme is letters before any ':' or '/' of the name.
    return std::all_of(text.begin(), text.begin() + std::ptrdiff_t(scheme),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string StorableName(std::string_view text) {
    if (!LooksLikeAddress(text))
        return std::string(text);
    const std::size_t start = text.find("://") + 3;
    const std::size_t slash = text.find('/', start);
    const std::string_view authority =
        text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // The last '@' ends the user part, so a password that holds an '@' itself is dropped whole.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos || authority.substr(0, at).find(':') == std::string_view::npos)
        return std::string(text);
    // Only the user is kept of what came before the '@'.
    const std::string_view user = authority.substr(0, authority.substr(0, at).find(':'));
    return std::string(text.substr(0, start)) + std::string(user) + std::string(text.substr(start + at));
}

// Keeps the start and the end of a long name with an ellipsis between. The limit is in bytes: if
// it were 80, at most 40 bytes of the start and 32 of the end would stay, and the ellipsis takes
// 3. It must be at least 16, or the length of the end would wrap round.
std::string ShortName(std::string_view name) {
    if (name.size() <= kShortName)
        return std::string(name);
    // UTF-8 bytes of the form 10xxxxxx continue a character. The head's cut moves back and the
    // tail's moves forward past them, so no character is split and the parts only get shorter.
    const auto continuation = [&](std::size_t i) {
        return i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
    };
    std::size_t head = kShortName / 2;
    while (head > 0 && continuation(head))
        --head;
    std::size_t tail = name.size() - (kShortName / 2 - 8);
    while (tail < name.size() && continuation(tail))
        ++tail;
    return std::string(name.substr(0, head)) + "\u2026" + std::string(name.substr(tail));
}

// Checks options typed apart from their path; an empty result means they are valid, and the parsed
// values are thrown away. Splitting from the front reports an unknown key, which ParseSerial would
// leave in the path. An empty options text is an error.
std::string SerialOptionsError(std::string_view path, std::string_view options) {
    const std::string whole = std::string(path) + ":" + std::string(options);
    Options list;
    SerialOptions serial;
    std::string error;
    if (SplitOptionList(options, whole, list, error))
        ApplySerialOptions(path, whole, list, serial, error);
    return error;
}

// The match is exact, capitals included: "lpt1" gives None, and ParseSourceName then reads it as a
// driver name.
TPortNumber ParallelPortNumber(std::string_view text) noexcept {
    if (text == "LPT1")
        return TPortNumber::LPT1;
    if (text == "LPT2")
        return TPortNumber::LPT2;
    if (text == "LPT3")
        return TPortNumber::LPT3;
    return TPortNumber::None;
}

const std::vector<unsigned>& SerialBaudRates() {
    // Keep these ascending: ApplySerialOptions searches them by halves and lists them in this
    // order in its message.
    static const std::vector<unsigned> rates{300,     600,     1200,    1800,    2400,    4800,
                                             9600,    19200,   38400,   57600,   115200,  230400,
                                             460800,  500000,  576000,  921600,  1000000, 1152000,
                                             1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return rates;
}

ParsedName ParseSourceName(std::string_view text) {
    ParsedName parsed;
    // Kept before any check, so a name that fails to parse still carries its text.
    parsed.name.text = std::string(text);
    const TPortNumber port = ParallelPortNumber(text);
    if (port != TPortNumber::None) {
        parsed.name.kind = SourceKind::ParallelPort;
        parsed.name.port = port;
        parsed.ok = true;
        return parsed;
    }
    // The empty text must be turned away here, since front() below needs at least one character.
    if (text.empty() || HasBlankOrControl(text)) {
        parsed.error = NotAName(text);
        return parsed;
    }
    if (LooksLikeAddress(text))
        parsed.ok = ParseRemote(text, parsed.name, parsed.error);
    else
        parsed.ok = text.front() == '/' ? ParseSerial(text, parsed.name, parsed.error)
                                        : ParseSigrok(text, parsed.name, parsed.error);
    return parsed;
}

} // namespace sources
