// SPDX-License-Identifier: Apache-2.0
// Growable storage for the node records and the text of one document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace xml_impl {

// The bytes of a GrowBuffer. Small ones live on the heap; from 1 MiB on they
// live in a mapping of their own, which grows by remapping pages: never a copy,
// and never the old and the new block at once. A mapping given back is kept
// for the next buffer to grow into (see Release). No huge pages are asked for:
// a first load takes them cold (here a 64 MiB line's load took up to half as
// long again as with small pages), and a later one refills a kept mapping,
// which faults nothing either way.
class GrowBytes {
public:
    GrowBytes() = default;
    GrowBytes(const GrowBytes&) = delete;
    GrowBytes& operator=(const GrowBytes&) = delete;
    ~GrowBytes();

    char* data() const noexcept { return data_; }
    std::size_t capacity() const noexcept { return cap_; }
    // Room for at least `want` bytes, keeping the first `used`; at least doubles.
    // `kind` (the size of an item) matches a kept mapping to a buffer of the
    // same kind, which is likely to need as much again. Throws std::bad_alloc.
    void Grow(std::size_t used, std::size_t want, std::size_t kind = 1);
    // Room for `bytes` at once while nothing is stored, from the heap only; a
    // hint that may be refused.
    void Reserve(std::size_t bytes) noexcept;
    // Gives back what lies past `used` (to a page, once mapped).
    void Shrink(std::size_t used) noexcept;
    // Gives back everything now, keeping no mapping for a later buffer: for
    // scratch room whose pages would otherwise stay beside what follows it.
    void Release() noexcept;

private:
    char* data_ = nullptr;
    std::size_t cap_ = 0;
    std::size_t kind_ = 1;
    bool mapped_ = false;
};

// Growable array of trivially copyable items.
template <class T> class GrowBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    std::size_t size() const noexcept { return size_; }
    const T* data() const noexcept { return reinterpret_cast<const T*>(bytes_.data()); }
    T* data() noexcept { return reinterpret_cast<T*>(bytes_.data()); }
    void append(const T* items, std::size_t n) {
        if (n == 0)
            return; // memcpy from a null buffer is undefined even for 0 bytes
        if (n > cap_ - size_)
            grow(n);
        std::memcpy(data() + size_, items, n * sizeof(T));
        size_ += n;
    }
    void push(const T& item) {
        if (size_ == cap_)
            grow(1);
        data()[size_++] = item;
    }
    // Room for `n` items in all, so that filling them copies nothing: an estimate
    // made before building, which may still be passed. Only a small one is taken
    // at once, from the heap, whose pages the last document leaves warm; a large
    // buffer grows as it fills, in its own mapping.
    void reserve(std::size_t n) noexcept {
        if (size_ != 0 || n <= cap_ || n > kReserveUpTo / sizeof(T))
            return;
        bytes_.Reserve(n * sizeof(T));
        cap_ = bytes_.capacity() / sizeof(T);
    }
    void truncate(std::size_t n) noexcept { size_ = std::min(size_, n); }
    // Empties the buffer and gives its room back to the system at once.
    void release() noexcept {
        bytes_.Release();
        size_ = cap_ = 0;
    }
    // Returns unused capacity once building is done.
    void shrink() noexcept {
        if (size_ == cap_)
            return;
        bytes_.Shrink(size_ * sizeof(T));
        cap_ = bytes_.capacity() / sizeof(T);
    }

private:
    static constexpr std::size_t kReserveUpTo = std::size_t(8) << 20;

    void grow(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T) / 2 - size_)
            throw std::bad_alloc();
        bytes_.Grow(size_ * sizeof(T), std::max<std::size_t>(size_ + n, 256) * sizeof(T),
                    sizeof(T));
        cap_ = bytes_.capacity() / sizeof(T);
    }

    GrowBytes bytes_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

} // namespace xml_impl
