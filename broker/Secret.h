#pragma once
// A password in memory: a heap buffer of its own that no reallocation
// copies, moved without leaving a copy behind, and wiped (explicit_bzero)
// before it is freed or replaced. Copies are copies: each is wiped in turn.

#include <cstddef>
#include <cstring>
#include <string.h>

namespace broker {

class Secret {
public:
    Secret() = default;
    Secret(const char* text, std::size_t size) { Assign(text, size); }
    Secret(const Secret& other) { Assign(other.c_str(), other.size_); }
    Secret(Secret&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Secret& operator=(const Secret& other) {
        if (this != &other)
            Assign(other.c_str(), other.size_);
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            Clear();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ~Secret() { Clear(); }

    void Assign(const char* text, std::size_t size) {
        char* data = new char[size + 1];
        std::memcpy(data, text, size);
        data[size] = '\0';
        Clear();
        data_ = data;
        size_ = size;
    }
    void Clear() noexcept {
        if (data_) {
            ::explicit_bzero(data_, size_ + 1);
            delete[] data_;
            data_ = nullptr;
        }
        size_ = 0;
    }

    // NUL-terminated; "" when empty.
    const char* c_str() const noexcept { return data_ ? data_ : ""; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace broker
