// A growable array of plain values in a mapping of its own. A listing of
// millions of lines grows its arrays to hundreds of megabytes: a vector
// doubles by copying, so that for a moment the old and the new copy are
// both resident. Here growing moves the mapping (mremap), which copies
// nothing, and only the pages written are resident.
#pragma once

#include <string.h>
#include <sys/mman.h>

#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class MappedVector {
    static_assert(std::is_trivially_copyable<T>::value, "values are moved as bytes");

public:
    MappedVector() = default;
    MappedVector(const MappedVector& other) { *this = other; }
    MappedVector(MappedVector&& other) noexcept { Swap(other); }
    MappedVector& operator=(const MappedVector& other) {
        if (this != &other) {
            clear();
            append(other.data(), other.size());
        }
        return *this;
    }
    MappedVector& operator=(MappedVector&& other) noexcept {
        MappedVector gone(std::move(*this));
        Swap(other);
        return *this;
    }
    ~MappedVector() {
        if (data_) munmap(data_, capacity_ * sizeof(T));
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    // Room for `more` values beyond size(); throws std::bad_alloc when the
    // mapping cannot grow.
    void reserve_more(size_t more) {
        if (size_ + more > capacity_) Grow(size_ + more);
    }
    void push_back(T value) {
        reserve_more(1);
        data_[size_++] = value;
    }
    void append(const T* values, size_t count) {
        reserve_more(count);
        memcpy(data_ + size_, values, count * sizeof(T));
        size_ += count;
    }
    void append(size_t count, T value) { insert(size_, count, value); }
    void insert(size_t at, size_t count, T value) {
        reserve_more(count);
        memmove(data_ + at + count, data_ + at, (size_ - at) * sizeof(T));
        for (size_t i = 0; i < count; ++i) data_[at + i] = value;
        size_ += count;
    }
    void insert(size_t at, const T* values, size_t count) {
        reserve_more(count);
        memmove(data_ + at + count, data_ + at, (size_ - at) * sizeof(T));
        memcpy(data_ + at, values, count * sizeof(T));
        size_ += count;
    }
    void erase(size_t first, size_t last) {
        memmove(data_ + first, data_ + last, (size_ - last) * sizeof(T));
        size_ -= last - first;
    }
    void resize(size_t count, T value = T()) {
        if (count > size_)
            append(count - size_, value);
        else
            size_ = count;
    }
    void assign(size_t count, T value) {
        size_ = 0;
        append(count, value);
    }
    void clear() { size_ = 0; }

private:
    void Swap(MappedVector& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    // Doubles the capacity, in whole pages: the pages never written are
    // address space, not memory. When that much cannot be had, as little as
    // is needed: near the limit, the few bytes of an error message still fit.
    void Grow(size_t needed) {
        const size_t page = 4096;
        const size_t least = (needed * sizeof(T) + page - 1) / page * page;
        size_t bytes = (capacity_ * sizeof(T) * 2 + page - 1) / page * page;
        if (bytes < least) bytes = least;
        void* grown = Map(bytes);
        if (grown == MAP_FAILED && bytes > least) grown = Map(bytes = least);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = bytes / sizeof(T);
    }
    void* Map(size_t bytes) {
        return data_ ? mremap(data_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE)
                     : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
