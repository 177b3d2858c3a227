// SPDX-License-Identifier: Apache-2.0
#include "link/xml_grow_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace xml_impl {

namespace {

// Manages one growable block that starts on the heap and moves to an anonymous mapping once Grow
// needs 1 MiB or more. The move is one way, and mapped_ decides from then on how the block is
// resized, trimmed and released. Reserve may take a larger heap block, which the next Grow then
// moves.
constexpr std::size_t kMapFrom = std::size_t(1) << 20;
constexpr std::size_t kPage = 4096;

std::size_t PageRound(std::size_t bytes) {
    return (bytes + kPage - 1) / kPage * kPage;
}

} // namespace

void PreferHugePages(void* p, std::size_t bytes) noexcept {
    if (bytes >= (std::size_t(2) << 20))
        madvise(p, bytes, MADV_HUGEPAGE);
}

GrowBytes::~GrowBytes() {
    if (mapped_)
        munmap(data_, cap_);
    else
        std::free(data_);
}

void GrowBytes::Grow(std::size_t used, std::size_t want) {
    std::size_t bytes = std::max(want, cap_ * 2);
    if (bytes < kMapFrom) {
        void* p = std::realloc(data_, bytes);
        // A failed realloc leaves the old block valid, so data_ is replaced only after this test.
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        cap_ = bytes;
        return;
    }
    bytes = PageRound(bytes);
    void* p;
    if (mapped_) {
        p = mremap(data_, cap_, bytes, MREMAP_MAYMOVE);
    } else {
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Only this change from heap to mapping copies bytes; the heap block is freed further
        // down, once the mapping is known to exist.
        if (p != MAP_FAILED && used != 0)
            std::memcpy(p, data_, used);
    }
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    PreferHugePages(p, bytes);
    if (!mapped_)
        std::free(data_);
    data_ = static_cast<char*>(p);
    cap_ = bytes;
    mapped_ = true;
}

void GrowBytes::Reserve(std::size_t bytes) noexcept {
    if (mapped_ || bytes <= cap_)
        return;
    if (void* p = std::realloc(data_, bytes)) {
        data_ = static_cast<char*>(p);
        cap_ = bytes;
    }
}

void GrowBytes::Shrink(std::size_t used) noexcept {
    if (mapped_) {
        // At least one page stays, so the destructor still has a real mapping to release; 5000
        // used bytes keep 8192.
        const std::size_t keep = PageRound(std::max<std::size_t>(used, 1));
        if (keep < cap_ && munmap(data_ + keep, cap_ - keep) == 0)
            cap_ = keep;
    } else if (used != 0 && used < cap_) {
        if (void* p = std::realloc(data_, used)) {
            data_ = static_cast<char*>(p);
            cap_ = used;
        }
    }
}

} // namespace xml_impl
