/*
 * Open-addressing hash table with linear probing that maps address hashes to row numbers. Insert
 * does not look for duplicates, so callers run Find first. The table stays at most half full,
 * which guarantees the empty slot that ends every probe.
 */
#include "mailing/address_index.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "support/huge_pages.h"

namespace varnolt {

std::uint64_t AddressIndex::Hash(std::string_view lowered) {
    // Spread the bits so the low ones, which pick the slot, depend on the whole hash.
    std::uint64_t h = std::hash<std::string_view>{}(lowered);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

AddressIndex::SlotArray::SlotArray(std::size_t count) {
    const std::size_t bytes = count * sizeof(Slot);
    void* memory = AllocateLarge(bytes);
    // All-zero bytes make rowPlusOne 0, which marks a slot as empty.
    std::memset(memory, 0, bytes);
    data_ = static_cast<Slot*>(memory);
    count_ = count;
}

AddressIndex::SlotArray::~SlotArray() {
    std::free(data_);
}

void AddressIndex::Clear() {
    // Move assignment swaps, so the temporary frees the old array.
    slots_ = SlotArray();
    count_ = 0;
}

void AddressIndex::Reserve(std::size_t count) {
    if (count * 2 > slots_.size()) Grow(count * 2);
}

void AddressIndex::Grow(std::size_t minimumSlots) {
    SlotArray old = std::move(slots_);
    // A power of two lets `& mask` replace a modulo; Reserve(1000) asks for 2000 slots and gets
    // 2048.
    slots_ = SlotArray(std::bit_ceil(std::max<std::size_t>(minimumSlots, 16)));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < old.size(); ++k) {
        const Slot& slot = old[k];
        if (slot.rowPlusOne == 0) continue;
        std::size_t i = slot.tag & mask;
        while (slots_[i].rowPlusOne != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void AddressIndex::Insert(std::uint64_t hash, int row) {
    // The ninth entry needs 18 > 16, so 16 slots become 32.
    if ((count_ + 1) * 2 > slots_.size()) Grow(slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = Tag(hash);
    std::size_t i = tag & mask;
    while (slots_[i].rowPlusOne != 0) i = (i + 1) & mask;
    slots_[i] = Slot{tag, static_cast<std::uint32_t>(row) + 1};
    ++count_;
}

}  // namespace varnolt
