#include "sources/SourceName.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sources {

namespace {

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::string NotAName(std::string_view text) {
    return Quoted(text) + " não é o nome de uma fonte: escreva LPT1, LPT2 ou LPT3, uma porta serial como "
                          "/dev/ttyACM0:baud=9600 ou um dispositivo do libsigrok como demo:channel=A1.";
}

bool IsDriverName(std::string_view s) {
    // libsigrok's driver names: lowercase letters, digits and dashes.
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9')))
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool IsKey(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Spaces and control characters belong in no name: they are a typing slip
// or noise, and would not survive the settings file.
bool HasBlankOrControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

// Splits "head:k=v:k=v" into the head and its options, checking each option's
// form and that no key comes twice.
bool SplitOptions(std::string_view text, std::string_view& head,
                  std::vector<std::pair<std::string, std::string>>& options, std::string& error) {
    const std::size_t colon = text.find(':');
    head = text.substr(0, colon);
    if (colon == std::string_view::npos)
        return true;
    std::string_view rest = text.substr(colon + 1);
    for (;;) {
        const std::size_t next = rest.find(':');
        const std::string_view option = rest.substr(0, next);
        const std::size_t eq = option.find('=');
        if (option.empty()) {
            error = "Opção vazia em " + Quoted(text) + ": separe as opções com um só ':'.";
            return false;
        }
        if (eq == std::string_view::npos || eq + 1 == option.size()) {
            error = "Opção " + Quoted(option.substr(0, eq)) + " sem valor em " + Quoted(text) +
                    ": escreva chave=valor.";
            return false;
        }
        const std::string_view key = option.substr(0, eq);
        if (!IsKey(key)) {
            error = "Opção " + Quoted(key) + " inválida em " + Quoted(text) +
                    ": uma chave tem só letras minúsculas, algarismos e '_'.";
            return false;
        }
        for (const auto& [k, v] : options) {
            if (k == key) {
                error = "A opção " + Quoted(key) + " aparece duas vezes em " + Quoted(text) + ".";
                return false;
            }
        }
        options.emplace_back(std::string(key), std::string(option.substr(eq + 1)));
        if (next == std::string_view::npos)
            return true;
        rest = rest.substr(next + 1);
    }
}

template <typename T> bool ParseInteger(std::string_view s, T& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool ParsePositiveNumber(std::string_view s, double& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out) && out > 0;
}

bool ParseSerial(std::string_view text, SourceName& name, std::string& error) {
    std::string_view path;
    std::vector<std::pair<std::string, std::string>> options;
    if (!SplitOptions(text, path, options, error))
        return false;
    if (path.size() < 2 || path.back() == '/') {
        error = Quoted(path) + " não é o caminho de uma porta serial (como /dev/ttyACM0).";
        return false;
    }
    name.kind = SourceKind::SerialLine;
    name.device = std::string(path);
    SerialOptions& s = name.serial;
    bool haveVref = false;
    for (const auto& [key, value] : options) {
        if (key == "baud") {
            const auto& rates = SerialBaudRates();
            if (!ParseInteger(value, s.baud) || !std::binary_search(rates.begin(), rates.end(), s.baud)) {
                std::string list;
                for (unsigned r : rates)
                    list += (list.empty() ? "" : ", ") + std::to_string(r);
                error =
                    "Velocidade " + Quoted(value) + " inválida para " + Quoted(path) + ": use " + list + ".";
                return false;
            }
        } else if (key == "label") {
            if (value.find_first_of(",;") != std::string::npos) {
                error = "O rótulo " + Quoted(value) +
                        " não pode ter ',' nem ';', que separam os valores na linha.";
                return false;
            }
            s.label = value;
        } else if (key == "counts") {
            if (!ParseInteger(value, s.counts) || s.counts < 1 || s.counts > 2147483647) {
                error =
                    "\"counts\" deve ser um inteiro de 1 a 2147483647, a contagem do conversor no fundo de "
                    "escala (como 1023), e não " +
                    Quoted(value) + ".";
                return false;
            }
        } else if (key == "vref") {
            if (!ParsePositiveNumber(value, s.vref) || s.vref > 1e6) {
                error = "\"vref\" deve ser a tensão do fundo de escala em volts, um número positivo como 5 "
                        "ou 3.3, "
                        "e não " +
                        Quoted(value) + ".";
                return false;
            }
            haveVref = true;
        } else {
            error = "Opção " + Quoted(key) + " desconhecida para a porta serial " + Quoted(path) +
                    ": use baud, label, counts ou vref.";
            return false;
        }
    }
    if (haveVref && s.counts == 0) {
        error = "\"vref\" só vale com \"counts\": diz quantos volts são as contagens do fundo de escala.";
        return false;
    }
    return true;
}

bool ParseSigrok(std::string_view text, SourceName& name, std::string& error) {
    std::string_view driver;
    std::vector<std::pair<std::string, std::string>> options;
    if (!SplitOptions(text, driver, options, error))
        return false;
    if (!IsDriverName(driver)) {
        error = NotAName(text);
        return false;
    }
    name.kind = SourceKind::Sigrok;
    name.device = std::string(driver);
    for (auto& option : options) {
        if (option.first == "channel")
            name.channel = std::move(option.second);
        else
            name.options.push_back(std::move(option));
    }
    return true;
}

} // namespace

std::string ShortName(std::string_view name) {
    if (name.size() <= kShortName)
        return std::string(name);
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
    static const std::vector<unsigned> rates{300,     600,     1200,    1800,    2400,    4800,
                                             9600,    19200,   38400,   57600,   115200,  230400,
                                             460800,  500000,  576000,  921600,  1000000, 1152000,
                                             1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return rates;
}

ParsedName ParseSourceName(std::string_view text) {
    ParsedName parsed;
    parsed.name.text = std::string(text);
    const TPortNumber port = ParallelPortNumber(text);
    if (port != TPortNumber::None) {
        parsed.name.kind = SourceKind::ParallelPort;
        parsed.name.port = port;
        parsed.ok = true;
        return parsed;
    }
    if (text.empty() || HasBlankOrControl(text)) {
        parsed.error = NotAName(text);
        return parsed;
    }
    parsed.ok = text.front() == '/' ? ParseSerial(text, parsed.name, parsed.error)
                                    : ParseSigrok(text, parsed.name, parsed.error);
    return parsed;
}

} // namespace sources
