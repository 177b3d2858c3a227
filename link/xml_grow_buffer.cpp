// SPDX-License-Identifier: Apache-2.0
#include "link/xml_grow_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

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

// Mappings given back by the buffers of documents gone, for the next load to
// fill: their pages are there already, so a load that follows another takes
// few fresh pages (each one a fault and a page cleared). What is kept is never
// more than the buffers that went, so a process holds no more than it did at
// its peak; a load in another process is not helped.
class Spares {
public:
    // Never destroyed: a buffer may go during the program's exit.
    static Spares& Instance() {
        static Spares* const spares = new Spares;
        return *spares;
    }

    struct Mapping {
        char* data = nullptr;
        std::size_t bytes = 0;
        std::size_t kind = 0;
    };

    // Keeps the mapping, or says no (and it is to be unmapped).
    bool Keep(const Mapping& m) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == kKept)
            return false;
        kept_[count_++] = m;
        return true;
    }

    // The largest mapping kept of the kind (so that it needs no growing soon),
    // else the largest of any; none if none is kept.
    Mapping Take(std::size_t kind) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0)
            return {};
        std::size_t best = 0;
        auto better = [&](const Mapping& a, const Mapping& b) {
            if ((a.kind == kind) != (b.kind == kind))
                return a.kind == kind;
            return a.bytes > b.bytes;
        };
        for (std::size_t i = 1; i < count_; ++i)
            if (better(kept_[i], kept_[best]))
                best = i;
        const Mapping taken = kept_[best];
        kept_[best] = kept_[--count_];
        return taken;
    }

private:
    // A document has two buffers; the document shown and the one before it
    // need no more than that.
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    Mapping kept_[kKept];
    std::size_t count_ = 0;
};

} // namespace

GrowBytes::~GrowBytes() {
    if (mapped_) {
        if (!Spares::Instance().Keep({data_, cap_, kind_}))
            munmap(data_, cap_);
    } else {
        std::free(data_);
    }
}

void GrowBytes::Release() noexcept {
    if (mapped_)
        munmap(data_, cap_);
    else
        std::free(data_);
    data_ = nullptr;
    cap_ = 0;
    mapped_ = false;
}

void GrowBytes::Grow(std::size_t used, std::size_t want, std::size_t kind) {
    kind_ = kind;
    std::size_t bytes = std::max(want, cap_ * 2);
    if (bytes < kMapFrom) {
        void* p = std::realloc(data_, bytes);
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
        // A mapping kept from a document gone, grown to the size if it is short.
        const Spares::Mapping kept = Spares::Instance().Take(kind);
        char* const spare = kept.data;
        const std::size_t spareBytes = kept.bytes;
        if (spare && spareBytes < bytes) {
            p = mremap(spare, spareBytes, bytes, MREMAP_MAYMOVE);
            if (p == MAP_FAILED)
                munmap(spare, spareBytes);
        } else if (spare) {
            p = spare;
            bytes = spareBytes;
        } else {
            p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        }
        if (p != MAP_FAILED && used != 0)
            std::memcpy(p, data_, used);
    }
    if (p == MAP_FAILED)
        throw std::bad_alloc();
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
