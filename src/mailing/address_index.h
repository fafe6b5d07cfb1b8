// A case-insensitive set of the addresses of a table, kept as hash tags and row numbers in
// 8 bytes a slot, so the slots of a million rows stay small for the cache; the address
// itself is read back from the table to confirm a hit, so a hash collision never hides a
// new address.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace varnolt {

class AddressIndex {
public:
    static std::uint64_t Hash(std::string_view lowered);

    void Clear();
    void Reserve(std::size_t count);
    // Row of an entry with this hash for which same(row) holds, or -1.
    template <class Same>
    int Find(std::uint64_t hash, Same&& same) const {
        if (slots_.empty()) return -1;
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = Tag(hash);
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.rowPlusOne == 0) return -1;
            if (slot.tag == tag && same(static_cast<int>(slot.rowPlusOne - 1)))
                return static_cast<int>(slot.rowPlusOne - 1);
        }
    }
    void Insert(std::uint64_t hash, int row);
    // Starts fetching the first slot a lookup of this hash reads, so that the cache miss
    // overlaps other work.
    void Prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[Tag(hash) & (slots_.size() - 1)]);
    }
    std::size_t size() const { return count_; }

private:
    // The slot of an entry is Tag(hash) & mask, so the tag alone places it again when
    // the slots grow (at most 2^32 of them, as rows are 32-bit).
    static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash); }
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t rowPlusOne = 0;  // 0: empty slot
    };
    // Zeroed slots; a large array asks for huge pages, as every probe lands on a page of
    // its own and small pages would cost a TLB miss each.
    class SlotArray {
    public:
        SlotArray() = default;
        explicit SlotArray(std::size_t count);
        SlotArray(SlotArray&& other) noexcept { Swap(other); }
        SlotArray& operator=(SlotArray&& other) noexcept {
            Swap(other);
            return *this;
        }
        ~SlotArray();
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        Slot& operator[](std::size_t i) { return data_[i]; }
        const Slot& operator[](std::size_t i) const { return data_[i]; }

    private:
        void Swap(SlotArray& other) noexcept {
            std::swap(data_, other.data_);
            std::swap(count_, other.count_);
        }
        Slot* data_ = nullptr;
        std::size_t count_ = 0;
    };
    void Grow(std::size_t minimumSlots);

    SlotArray slots_;
    std::size_t count_ = 0;
};

}  // namespace varnolt
