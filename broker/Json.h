#pragma once
// JSON for the broker's messages: a writer into a fixed buffer (no
// allocation, bounded), and a strict reader for what comes from the network
// (bounded sizes, depth and lengths; numbers kept as their text, so that a
// value's digits survive the trip).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace broker {

// Whether text is a JSON number (RFC 8259's grammar, nothing around it).
bool IsJsonNumber(std::string_view text) noexcept;

class JsonWriter {
public:
    JsonWriter(char* buffer, std::size_t capacity) noexcept : buf_(buffer), cap_(capacity) {}

    void BeginObject() noexcept { Open('{'); }
    void EndObject() noexcept { Close('}'); }
    void BeginArray() noexcept { Open('['); }
    void EndArray() noexcept { Close(']'); }
    // An object's key; the value follows.
    void Key(std::string_view key) noexcept;
    // A string value, escaped. Bytes that are not UTF-8 become U+FFFD.
    void String(std::string_view text) noexcept;
    // A number written as given; the caller has checked it (IsJsonNumber).
    void RawNumber(std::string_view text) noexcept;
    void Integer(long long value) noexcept;
    void Null() noexcept;

    // False once anything did not fit (the text is then unusable).
    bool Ok() const noexcept { return ok_; }
    const char* Data() const noexcept { return buf_; }
    std::size_t Size() const noexcept { return size_; }

private:
    void Open(char c) noexcept;
    void Close(char c) noexcept;
    void BeforeValue() noexcept;
    void Put(char c) noexcept;
    void Put(std::string_view text) noexcept;
    void Quoted(std::string_view text) noexcept;

    char* buf_;
    std::size_t cap_;
    std::size_t size_ = 0;
    bool ok_ = true;
    // Per nesting level: whether a value was written (a comma goes before
    // the next one); afterKey: a key was just written.
    static constexpr int kMaxDepth = 8;
    bool written_[kMaxDepth + 1] = {};
    int depth_ = 0;
    bool afterKey_ = false;
};

// Reads one JSON text from the start; every call checks what it expects and
// the reader fails for good at the first thing that is not that.
class JsonReader {
public:
    JsonReader(const char* data, std::size_t size) noexcept : p_(data), end_(data + size) {}

    enum class Kind { Object, Array, String, Number, True, False, Null, Bad };
    // What the next value is, without reading it.
    Kind Peek() noexcept;

    bool BeginObject() noexcept;
    // The next key of the object; false at its end (then Ok() tells whether
    // the object was well formed). A key is at most 64 bytes, no escapes.
    bool NextKey(std::string_view& key) noexcept;
    bool BeginArray() noexcept;
    // Whether another element follows; false at the array's end.
    bool NextElement() noexcept;
    // A number's text, checked against JSON's grammar, at most 64 bytes.
    bool Number(std::string_view& text) noexcept;
    // An integer in [min, max], written without fraction or exponent.
    bool Integer(long long min, long long max, long long& value) noexcept;
    // A string, unescaped into out (capacity bytes, NUL-terminated), valid
    // UTF-8 with no control characters; false when it does not fit.
    bool String(char* out, std::size_t capacity, std::size_t& length) noexcept;
    bool Null() noexcept;
    // Skips any value (nesting at most 8 deep).
    bool Skip() noexcept;
    // Only white space is left.
    bool End() noexcept;

    bool Ok() const noexcept { return ok_; }
    bool Fail() noexcept {
        ok_ = false;
        return false;
    }

private:
    void Space() noexcept;
    bool Expect(char c) noexcept;
    bool SkipValue(int depth) noexcept;
    bool Literal(const char* word) noexcept;

    const char* p_;
    const char* end_;
    bool ok_ = true;
    bool first_[16] = {};
    int depth_ = 0;
};

} // namespace broker
