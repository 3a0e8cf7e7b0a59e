/*
 * Writes JSON into a caller's buffer and reads it back from a byte range. In the writer, values
 * pass through BeforeValue, which places commas from one flag per nesting level, and then through
 * Put, which clears ok_ for good when a piece does not fit. The reader moves p_ towards end_ and
 * keeps its nesting in depth_ and first_; its first failure is final. Callers loop on NextKey or
 * NextElement and must read or skip the value before the next call; false means the end or a
 * failure, which Ok() tells apart.
 */
#include "broker/Json.h"

#include "broker/Address.h"

#include <charconv>
#include <cstring>

namespace broker {
namespace {

constexpr std::size_t kMaxNumber = 64;
constexpr std::size_t kMaxKey = 64;
constexpr int kMaxSkipDepth = 8;

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the JSON number at the start of [p, end), 0 if there is none.
std::size_t NumberLength(const char* p, const char* end) noexcept {
    const char* s = p;
    if (s < end && *s == '-')
        ++s;
    if (s >= end || !Digit(*s))
        return 0;
    // A leading zero stands alone: "01" gives length 1, and the callers then refuse it because a
    // digit is left over.
    if (*s == '0') {
        ++s;
    } else {
        while (s < end && Digit(*s))
            ++s;
    }
    if (s < end && *s == '.') {
        ++s;
        // A point needs a digit after it, so "1." gives 0 and not the length of "1".
        if (s >= end || !Digit(*s))
            return 0;
        while (s < end && Digit(*s))
            ++s;
    }
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        if (s < end && (*s == '+' || *s == '-'))
            ++s;
        if (s >= end || !Digit(*s))
            return 0;
        while (s < end && Digit(*s))
            ++s;
    }
    return std::size_t(s - p);
}

int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the valid UTF-8 character at p (at most n bytes), 0 if none.
std::size_t Utf8Length(const char* p, std::size_t n) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    // The lead byte gives the length. 80 to BF are continuation bytes, C0 and C1 would be
    // overlong, and above F4 lies nothing in Unicode, so these give 0.
    std::size_t len = c < 0x80                 ? 1
                      : c >= 0xC2 && c <= 0xDF ? 2
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xF0 && c <= 0xF4 ? 4
                                               : 0;
    // The length is compared with n first, so that a character cut off at the end is not read past
    // it.
    if (len == 0 || len > n || !ValidUtf8(p, len))
        return 0;
    return len;
}

} // namespace

bool IsJsonNumber(std::string_view text) noexcept {
    return !text.empty() && NumberLength(text.data(), text.data() + text.size()) == text.size();
}

// ---- JsonWriter

void JsonWriter::Put(char c) noexcept {
    // No terminator is written, so the text must be taken with Size().
    if (size_ + 1 > cap_) {
        ok_ = false;
        return;
    }
    buf_[size_++] = c;
}

void JsonWriter::Put(std::string_view text) noexcept {
    // A piece goes in whole or not at all; size_ stays within cap_ either way.
    if (size_ + text.size() > cap_) {
        ok_ = false;
        return;
    }
    std::memcpy(buf_ + size_, text.data(), text.size());
    size_ += text.size();
}

void JsonWriter::BeforeValue() noexcept {
    // After a key the comma question is already settled by Key, so the value follows the colon
    // directly. In an array such as [1,2] the first value finds the flag false and the second
    // finds it true.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (written_[depth_])
        Put(',');
    written_[depth_] = true;
}

void JsonWriter::Open(char c) noexcept {
    BeforeValue();
    Put(c);
    // depth_ may reach kMaxDepth, the last index of written_. A further level is refused before
    // the increment below could pass the array.
    if (depth_ == kMaxDepth) {
        ok_ = false;
        return;
    }
    // An earlier sibling may have left this level's flag set: in [[1],[2]] the second inner array
    // must start without a comma.
    written_[++depth_] = false;
}

void JsonWriter::Close(char c) noexcept {
    if (depth_ == 0) {
        ok_ = false;
        return;
    }
    // The outer level's flag was set when this container was opened, so a following sibling gets
    // its comma.
    --depth_;
    Put(c);
}

void JsonWriter::Key(std::string_view key) noexcept {
    if (written_[depth_])
        Put(',');
    written_[depth_] = true;
    Quoted(key);
    Put(':');
    // Makes the next BeforeValue skip its comma. Exactly one value must follow each key.
    afterKey_ = true;
}

void JsonWriter::String(std::string_view text) noexcept {
    BeforeValue();
    Quoted(text);
}

void JsonWriter::Quoted(std::string_view text) noexcept {
    Put('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            Put('\\');
            Put(c);
            ++i;
        } else if (u < 0x20 || u == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            char esc[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
            Put(std::string_view(esc, 6));
            ++i;
        } else if (u < 0x80) {
            Put(c);
            ++i;
        } else {
            const std::size_t n = Utf8Length(text.data() + i, text.size() - i);
            if (n == 0) {
                Put("\xEF\xBF\xBD"); // U+FFFD
                // Moves on by one byte, so that what follows a broken character is kept: E2 41
                // gives U+FFFD and then "A".
                ++i;
            } else {
                Put(text.substr(i, n));
                i += n;
            }
        }
    }
    Put('"');
}

void JsonWriter::RawNumber(std::string_view text) noexcept {
    BeforeValue();
    Put(text);
}

void JsonWriter::Integer(long long value) noexcept {
    BeforeValue();
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room here.
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, value);
    Put(std::string_view(tmp, std::size_t(r.ptr - tmp)));
}

void JsonWriter::Null() noexcept {
    BeforeValue();
    Put("null");
}

// ---- JsonReader

void JsonReader::Space() noexcept {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
        ++p_;
}

bool JsonReader::Expect(char c) noexcept {
    Space();
    if (!ok_ || p_ >= end_ || *p_ != c)
        return Fail();
    ++p_;
    return true;
}

JsonReader::Kind JsonReader::Peek() noexcept {
    Space();
    if (!ok_ || p_ >= end_)
        return Kind::Bad;
    switch (*p_) {
    case '{':
        return Kind::Object;
    case '[':
        return Kind::Array;
    case '"':
        return Kind::String;
    case 't':
        return Kind::True;
    case 'f':
        return Kind::False;
    case 'n':
        return Kind::Null;
    default:
        // A lone '-' also counts as a number here; Number() is what refuses it.
        return *p_ == '-' || Digit(*p_) ? Kind::Number : Kind::Bad;
    }
}

bool JsonReader::BeginObject() noexcept {
    if (!Expect('{'))
        return false;
    // A bool takes one byte, so sizeof counts the entries: depth_ goes up to 15, and entry 0, the
    // top level, is not used.
    if (depth_ + 1 >= int(sizeof first_))
        return Fail();
    first_[++depth_] = true;
    return true;
}

bool JsonReader::NextKey(std::string_view& key) noexcept {
    Space();
    if (!ok_ || p_ >= end_ || depth_ == 0)
        return Fail();
    // The end is looked for before the comma, which lets "{}" through. In {"a":1,} the comma is
    // consumed first and the '"' expected next is missing, so it fails.
    if (*p_ == '}') {
        ++p_;
        --depth_;
        return false;
    }
    if (!first_[depth_] && !Expect(','))
        return false;
    first_[depth_] = false;
    if (!Expect('"'))
        return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
        // A backslash is refused, not decoded, so that the key can be a plain view into the input.
        // It lives as long as the input does.
        if (*p_ == '\\' || static_cast<unsigned char>(*p_) < 0x20)
            return Fail();
        ++p_;
    }
    if (p_ >= end_ || std::size_t(p_ - start) > kMaxKey)
        return Fail();
    key = std::string_view(start, std::size_t(p_ - start));
    ++p_;
    return Expect(':');
}

bool JsonReader::BeginArray() noexcept {
    if (!Expect('['))
        return false;
    if (depth_ + 1 >= int(sizeof first_))
        return Fail();
    first_[++depth_] = true;
    return true;
}

bool JsonReader::NextElement() noexcept {
    Space();
    if (!ok_ || p_ >= end_ || depth_ == 0)
        return Fail();
    if (*p_ == ']') {
        ++p_;
        --depth_;
        return false;
    }
    // A comma before ']' is caught one step later: [1,] returns true here, and reading the value
    // then fails at the bracket.
    if (!first_[depth_] && !Expect(','))
        return false;
    first_[depth_] = false;
    return true;
}

bool JsonReader::Number(std::string_view& text) noexcept {
    Space();
    if (!ok_)
        return false;
    const std::size_t n = NumberLength(p_, end_);
    if (n == 0 || n > kMaxNumber)
        return Fail();
    // A number ends where a separator or white space begins.
    const char* after = p_ + n;
    // strchr also finds the terminator of its own list, so a NUL byte has to be refused
    // separately. "12x" fails here; a number that ends the input passes.
    if (after < end_ && (*after == '\0' || !std::strchr(",]} \t\r\n", *after)))
        return Fail();
    text = std::string_view(p_, n);
    p_ = after;
    return true;
}

bool JsonReader::Integer(long long min, long long max, long long& value) noexcept {
    std::string_view text;
    if (!Number(text))
        return false;
    // The form counts, not the value: "1e3" and "2.0" are refused.
    if (text.find_first_of(".eE") != std::string_view::npos)
        return Fail();
    long long v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars reports a value too large for long long, before min and max are compared.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min || v > max)
        return Fail();
    value = v;
    return true;
}

bool JsonReader::String(char* out, std::size_t capacity, std::size_t& length) noexcept {
    if (!Expect('"'))
        return false;
    std::size_t n = 0;
    // Appends one code point as UTF-8: U+00E9 becomes C3 A9.
    auto put = [&](unsigned cp) {
        char tmp[4];
        std::size_t k;
        if (cp < 0x80) {
            tmp[0] = char(cp);
            k = 1;
        } else if (cp < 0x800) {
            tmp[0] = char(0xC0 | (cp >> 6));
            tmp[1] = char(0x80 | (cp & 0x3F));
            k = 2;
        } else if (cp < 0x10000) {
            tmp[0] = char(0xE0 | (cp >> 12));
            tmp[1] = char(0x80 | ((cp >> 6) & 0x3F));
            tmp[2] = char(0x80 | (cp & 0x3F));
            k = 3;
        } else {
            tmp[0] = char(0xF0 | (cp >> 18));
            tmp[1] = char(0x80 | ((cp >> 12) & 0x3F));
            tmp[2] = char(0x80 | ((cp >> 6) & 0x3F));
            tmp[3] = char(0x80 | (cp & 0x3F));
            k = 4;
        }
        // Keeps a byte for the terminator: with capacity 4 and two bytes stored, a two-byte
        // character is refused.
        if (n + k >= capacity)
            return false;
        std::memcpy(out + n, tmp, k);
        n += k;
        return true;
    };
    // Reads four hex digits and moves p_ past them only when all four are good.
    auto hex4 = [&](unsigned& v) {
        if (end_ - p_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(p_[i]);
            if (h < 0)
                return false;
            v = v * 16 + unsigned(h);
        }
        p_ += 4;
        return true;
    };
    while (p_ < end_ && *p_ != '"') {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == 0x7F)
            return Fail();
        if (c != '\\') {
            if (n + 1 >= capacity)
                return Fail();
            // Bytes from 0x80 up are copied unchecked; the whole result is validated after the
            // loop.
            out[n++] = char(c);
            ++p_;
            continue;
        }
        ++p_;
        if (p_ >= end_)
            return Fail();
        const char e = *p_++;
        unsigned cp;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            cp = unsigned(e);
            break;
        case 'u':
            if (!hex4(cp))
                return Fail();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned low;
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                    return Fail();
                p_ += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return Fail();
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return Fail();
            }
            break;
        default:
            // \b \f \n \r \t are control characters, which no field takes.
            return Fail();
        }
        if (cp < 0x20 || cp == 0x7F || !put(cp))
            return Fail();
    }
    if (p_ >= end_)
        return Fail();
    ++p_;
    // On failure out may already hold part of the text, while length is left untouched.
    if (!ValidUtf8(out, n))
        return Fail();
    out[n] = '\0';
    length = n;
    return true;
}

bool JsonReader::Literal(const char* word) noexcept {
    Space();
    const std::size_t n = std::strlen(word);
    // What comes after the word is not looked at: in "nullx" the x stays and the next Expect or
    // End refuses it.
    if (!ok_ || std::size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
        return Fail();
    p_ += n;
    return true;
}

bool JsonReader::Null() noexcept {
    return Literal("null");
}

bool JsonReader::SkipValue(int depth) noexcept {
    // Bounds the recursion, whose depth the input decides.
    if (depth > kMaxSkipDepth)
        return Fail();
    std::string_view ignored;
    switch (Peek()) {
    case Kind::Object:
        if (!BeginObject())
            return false;
        while (NextKey(ignored))
            if (!SkipValue(depth + 1))
                return false;
        // The loop ends at the closing brace and on a failure alike; ok_ tells which.
        return ok_;
    case Kind::Array:
        if (!BeginArray())
            return false;
        while (NextElement())
            if (!SkipValue(depth + 1))
                return false;
        return ok_;
    case Kind::String: {
        // Skipped strings are decoded and checked as well, so one of more than 1023 bytes fails
        // the reader.
        char tmp[1024];
        std::size_t n;
        return String(tmp, sizeof tmp, n);
    }
    case Kind::Number:
        return Number(ignored);
    case Kind::True:
        return Literal("true");
    case Kind::False:
        return Literal("false");
    case Kind::Null:
        return Literal("null");
    default:
        return Fail();
    }
}

bool JsonReader::Skip() noexcept {
    return SkipValue(0);
}

bool JsonReader::End() noexcept {
    Space();
    if (!ok_ || p_ != end_ || depth_ != 0)
        return Fail();
    return true;
}

} // namespace broker
