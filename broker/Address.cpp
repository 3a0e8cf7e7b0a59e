/*
 * Turns the text of a broker address into checked fields and finds the password that goes with it.
 * ParseAddress works from the outside in: scheme, user, host and port, then prefix, handing the
 * pieces to ParseUser, ParseHost and ParsePrefix, which each stop at the first fault and put a
 * message in error. The password travels apart from the address. TakePasswordFromEnvironment moves
 * it at start-up into one process-wide Secret, and ReadPassword later chooses between a password
 * file and that environment value. ReadPassword needs an address already parsed, because whether a
 * password is accepted depends on the user being present.
 */
#include "broker/Address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The array is needed, and not just getenv, to walk
// each entry and overwrite its text in place.
extern char** environ;

namespace broker {
namespace {

// The limits here count bytes, not characters: an accented letter in a user or prefix takes two.
constexpr std::size_t kMaxAddress = 1024;
constexpr std::size_t kMaxHost = 253;
constexpr std::size_t kMaxUser = 256;
// Room for the longest leaf ("/readings") and the discovery topic below
// the broker's limits, and short enough for any message.
constexpr std::size_t kMaxPrefix = 200;
constexpr std::size_t kMaxPassword = 1024;

const char kExample[] = " (por exemplo mqtt://broker.local/bancada1)";

// Returns false so that a check can set its message and leave in a single return statement.
bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Plain ASCII ranges, independent of the locale and defined for negative char values, which the
// bytes of UTF-8 text can be.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A host name: dot-separated labels of letters, digits and '-', none empty,
// none longer than 63, none starting or ending with '-'.
bool ValidHostName(const std::string& host) {
    if (host.empty() || host.size() > kMaxHost)
        return false;
    std::size_t start = 0;
    // The <= lets a final dot be seen as an empty label: in "a." the second round has start 2,
    // equal to the size, so n is 0 and the name is refused.
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string::npos)
            end = host.size();
        const std::size_t n = end - start;
        if (n == 0 || n > 63 || host[start] == '-' || host[end - 1] == '-')
            return false;
        for (std::size_t i = start; i < end; ++i)
            if (!IsAlnum(host[i]) && host[i] != '-')
                return false;
        start = end + 1;
    }
    return true;
}

// Splits HOST[:PORT] and writes host and port into address. Without a port, address.port keeps the
// scheme's default, so the caller must set that first. "[::1]:1884" gives host "::1" and port
// 1884.
bool ParseHost(const std::string& text, Address& address, std::string& error) {
    const std::string quoted = "\"" + text + "\"";
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return Fail(error, "Falta o ] que fecha o endereço IPv6 do broker " + quoted + ".");
        host = text.substr(1, close - 1);
        in6_addr a6;
        if (host.empty() || host.size() >= INET6_ADDRSTRLEN || ::inet_pton(AF_INET6, host.c_str(), &a6) != 1)
            return Fail(error, "O endereço IPv6 do broker " + quoted + " não é válido.");
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return Fail(error, "Depois do endereço IPv6 do broker só pode vir :PORTA, em " + quoted + ".");
        if (!rest.empty())
            port = rest.substr(1);
        if (rest == ":")
            return Fail(error, "Falta o número da porta depois de : em " + quoted + ".");
    } else {
        // An IPv6 address without brackets ends up refused here: "fe80::1" splits at its first
        // colon into host "fe80" and port ":1", which is not a number.
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) {
            port = text.substr(colon + 1);
            if (port.empty())
                return Fail(error, "Falta o número da porta depois de : em " + quoted + ".");
        }
        if (host.empty())
            return Fail(error, std::string("Falta o nome ou o endereço do broker") + kExample + ".");
        // Text made only of digits and dots has to be a full IPv4 address. Otherwise "10.0.0"
        // would pass as a host name, as its labels are well formed.
        const bool dotted = host.find_first_not_of("0123456789.") == std::string::npos;
        in_addr a4;
        if (dotted ? ::inet_pton(AF_INET, host.c_str(), &a4) != 1 : !ValidHostName(host))
            return Fail(error, "O nome do broker \"" + host +
                                   "\" não é válido: só letras sem acento, algarismos, - e ., ou um "
                                   "endereço IP.");
    }
    if (!port.empty()) {
        long value = 0;
        // At most five digits, so strtol cannot overflow and the range check below sees the true
        // value.
        bool digits = port.size() <= 5;
        for (char c : port)
            digits = digits && IsDigit(c);
        if (digits)
            value = std::strtol(port.c_str(), nullptr, 10);
        if (!digits || value < 1 || value > 65535)
            return Fail(error,
                        "A porta do broker \"" + port + "\" não é válida: deve ser um número de 1 a 65535.");
        address.port = int(value);
    }
    address.host = host;
    return true;
}

bool ParseUser(const std::string& user, std::string& error) {
    if (user.empty())
        return Fail(error, "O usuário antes de @ está vazio.");
    // Comes before the other checks so that "user:password" gets the message about passwords,
    // whatever else the text holds. None of the messages here quote the user, as part of it may be
    // a password.
    if (user.find(':') != std::string::npos)
        return Fail(error, std::string("A senha não vai no endereço do broker: use a variável ") +
                               kPasswordVariable + " ou um arquivo de senha.");
    if (user.size() > kMaxUser)
        return Fail(error, "O usuário do broker é longo demais.");
    if (!ValidUtf8(user.data(), user.size()))
        return Fail(error, "O usuário do broker não é um texto UTF-8 válido.");
    // '%' is refused because nothing here decodes percent escapes: "%40" would otherwise be kept
    // as three literal characters.
    for (char c : user)
        if (std::strchr("/?#[]@%", c))
            return Fail(error, "O usuário do broker tem um caractere que não é aceito (/ ? # [ ] @ ou %).");
    return true;
}

bool ParsePrefix(const std::string& prefix, std::string& error) {
    const std::string format = " O endereço é mqtt://HOST/PREFIXO.";
    if (prefix.empty())
        return Fail(error, "Falta o prefixo dos tópicos depois do broker." + format);
    if (prefix.size() > kMaxPrefix)
        return Fail(error, "O prefixo dos tópicos é longo demais (mais de " + std::to_string(kMaxPrefix) +
                               " bytes).");
    // Checked before the prefix is quoted, so that the messages below carry only valid text.
    if (!ValidUtf8(prefix.data(), prefix.size()))
        return Fail(error, "O prefixo dos tópicos não é um texto UTF-8 válido.");
    const std::string quoted = "\"" + prefix + "\"";
    if (prefix.find_first_of("+#") != std::string::npos)
        return Fail(error, "O prefixo dos tópicos " + quoted + " não pode ter os curingas + e #.");
    if (prefix.find('?') != std::string::npos)
        return Fail(error, "O endereço do broker não leva parâmetros (?...).");
    // prefix[0] and back() rely on the empty prefix having been refused above.
    if (prefix[0] == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos)
        return Fail(error, "O prefixo dos tópicos " + quoted +
                               " tem um nível vazio (uma / no início, no fim ou repetida).");
    if (prefix[0] == '$')
        return Fail(error,
                    "O prefixo dos tópicos " + quoted + " não pode começar com $ (tópicos do broker).");
    return true;
}

// The password taken from the environment at start-up.
Secret& TakenPassword() {
    static Secret password;
    return password;
}

// The variable when it is set now, else what was taken from it at start-up.
const char* EnvironmentPassword() {
    // A variable set to an empty value now still wins over the one taken at start-up, and
    // ReadPassword reads that as no password. The pointer is borrowed: it holds only while the
    // environment and the stored Secret stay unchanged.
    const char* env = std::getenv(kPasswordVariable);
    return env ? env : TakenPassword().c_str();
}

} // namespace

void TakePasswordFromEnvironment() {
    const std::size_t n = std::strlen(kPasswordVariable);
    // Runs through to the end without stopping at the first match, so a repeated variable is
    // blanked in each of its entries; the last one is the one kept.
    for (char** e = environ; e && *e; ++e) {
        char* entry = *e;
        // Equal first n characters mean the entry is at least n long, so entry[n] can be read.
        // Requiring '=' there skips longer names that begin the same way.
        if (std::strncmp(entry, kPasswordVariable, n) != 0 || entry[n] != '=')
            continue;
        // The copy has to come before the blanking below, which destroys the only source.
        TakenPassword().Assign(entry + n + 1, std::strlen(entry + n + 1));
        // unsetenv only drops the pointer: the text stays in the block the
        // program started with, which /proc/PID/environ shows.
        ::explicit_bzero(entry + n + 1, std::strlen(entry + n + 1));
    }
    ::unsetenv(kPasswordVariable);
}

// Decodes each sequence to a code point and then checks its range. For E2 82 AC, cp goes 0x02,
// 0x82, 0x20AC. Empty text is valid, and so is a zero byte; ParseAddress refuses control
// characters by itself.
bool ValidUtf8(const char* text, std::size_t size) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n;
        unsigned cp;
        // C0 and C1 could only begin overlong forms of ASCII, so leaving them out here spares
        // two-byte sequences a range check later.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the last continuation byte; a sequence cut off by the end of the
        // text stops here, before any read past it.
        if (i + std::size_t(n) >= size)
            return false;
        for (int k = 1; k <= n; ++k) {
            if ((s[i + std::size_t(k)] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + std::size_t(k)] & 0x3F);
        }
        // E0 80 AF, for example, decodes to 0x2F, which fits in one byte, and is refused as
        // overlong.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += std::size_t(n) + 1;
    }
    return true;
}

std::string Address::Text() const {
    std::string text = tls ? "mqtts://" : "mqtt://";
    if (!user.empty())
        text += user + '@';
    // A host holding ':' can only have come from the bracketed form, so the brackets are put back
    // and the result parses again. The port is written even when it is the default.
    text += host.find(':') != std::string::npos ? '[' + host + ']' : host;
    text += ':' + std::to_string(port) + '/' + prefix;
    return text;
}

bool ParseAddress(const std::string& text, Address& address, std::string& error) {
    // Filled in apart and moved out only at the end, so a failed parse leaves the caller's address
    // as it was.
    Address a;
    if (text.empty())
        return Fail(error, std::string("Falta o endereço do broker") + kExample + ".");
    if (text.size() > kMaxAddress)
        return Fail(error, "O endereço do broker é longo demais.");
    // unsigned char matters: with a signed char, the bytes of accented letters would be negative
    // and count as control characters.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F)
            return Fail(error, "O endereço do broker não pode ter espaços nem caracteres de controle.");
    std::size_t start;
    if (StartsWithNoCase(text, "mqtt://")) {
        start = 7;
        a.port = 1883;
    } else if (StartsWithNoCase(text, "mqtts://")) {
        start = 8;
        a.tls = true;
        a.port = 8883;
    } else {
        return Fail(error, std::string("O endereço do broker deve começar com mqtt:// ou mqtts://") +
                               kExample + ".");
    }
    // The user part ends at the last '@': a password typed into it may hold
    // '/' or '@', and must neither be read as host, port or prefix nor be
    // quoted in a message.
    std::size_t hostStart = start;
    const std::size_t at = text.rfind('@');
    if (at != std::string::npos && at >= start) {
        const std::string user = text.substr(start, at - start);
        if (user.find('@') != std::string::npos)
            return Fail(error, "O endereço do broker tem mais de um @.");
        if (!ParseUser(user, error))
            return false;
        a.user = user;
        hostStart = at + 1;
    }
    const std::size_t slash = text.find('/', hostStart);
    const std::string authority =
        text.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
    if (!ParseHost(authority, a, error))
        return false;
    if (slash == std::string::npos)
        return Fail(error, "Falta o prefixo dos tópicos depois do broker. O endereço é mqtt://HOST/PREFIXO.");
    a.prefix = text.substr(slash + 1);
    if (!ParsePrefix(a.prefix, error))
        return false;
    address = std::move(a);
    error.clear();
    return true;
}

bool ReadPassword(const Address& address, const std::string& passwordFile, Secret& password, bool& have,
                  std::string& error) {
    // Cleared first, so that each failure below leaves the caller with no password rather than an
    // earlier one.
    password.Clear();
    have = false;
    if (!passwordFile.empty()) {
        const std::string quoted = "\"" + passwordFile + "\"";
        // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one; both kinds are then refused by the check on
        // the open descriptor.
        const int fd = ::open(passwordFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return Fail(error, "Não foi possível ler o arquivo de senha " + quoted + ": " +
                                   std::strerror(errno) + ".");
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Fail(error, "O arquivo de senha " + quoted + " não é um arquivo comum.");
        }
        // Room beyond the limit lets a line that is too long be told from one that just fits: 1024
        // bytes and their newline fit, while 1025 bytes before a newline make line exceed
        // kMaxPassword.
        char buf[kMaxPassword + 2];
        std::size_t size = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf + size, sizeof buf - size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // close may change errno, so it is saved for the message.
                const int e = errno;
                ::close(fd);
                return Fail(error, "Não foi possível ler o arquivo de senha " + quoted + ": " +
                                       std::strerror(e) + ".");
            }
            size += std::size_t(n);
            // A read may return less than asked, so only end of file or a full buffer ends the
            // loop.
            if (n == 0 || size == sizeof buf)
                break;
        }
        ::close(fd);
        // Only the first line counts, and a final newline is optional. A '\r' before the newline
        // is dropped, so "abc\r\n" gives "abc".
        std::size_t end = 0;
        while (end < size && buf[end] != '\n')
            ++end;
        const std::size_t line = end;
        if (end > 0 && buf[end - 1] == '\r')
            --end;
        // Both flags are worked out before the buffer is wiped, so the error returns below leave
        // no password text in it.
        const bool tooLong = line > kMaxPassword;
        const bool nul = std::memchr(buf, '\0', end) != nullptr;
        if (!tooLong && !nul)
            password.Assign(buf, end);
        ::explicit_bzero(buf, sizeof buf);
        if (tooLong)
            return Fail(error, "A senha no arquivo " + quoted + " é longa demais.");
        if (nul)
            return Fail(error, "A senha no arquivo " + quoted + " tem um caractere nulo.");
        if (password.empty())
            return Fail(error, "O arquivo de senha " + quoted + " não tem senha na primeira linha.");
        have = true;
    } else if (const char* env = EnvironmentPassword(); *env && !address.user.empty()) {
        // Without a user it is not this address's password (the variable
        // may be there for another bench's broker).
        if (std::strlen(env) > kMaxPassword)
            return Fail(error, std::string("A senha em ") + kPasswordVariable + " é longa demais.");
        password.Assign(env, std::strlen(env));
        have = true;
    }
    // Only a password file can lead here, since the environment branch already requires a user.
    if (have && address.user.empty()) {
        password.Clear();
        have = false;
        return Fail(error, "Há um arquivo de senha (\"" + passwordFile +
                               "\"), mas o endereço do broker não tem usuário: mqtt://USUÁRIO@HOST/PREFIXO.");
    }
    error.clear();
    return true;
}

} // namespace broker
