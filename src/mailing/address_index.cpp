#include "mailing/address_index.h"

#include <bit>
#include <functional>

namespace varnolt {

std::uint64_t AddressIndex::Hash(std::string_view lowered) {
    // Spread the bits so the low ones, which pick the slot, depend on the whole hash.
    std::uint64_t h = std::hash<std::string_view>{}(lowered);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

void AddressIndex::Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
}

void AddressIndex::Reserve(std::size_t count) {
    if (count * 2 > slots_.size()) Grow(count * 2);
}

void AddressIndex::Grow(std::size_t minimumSlots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::bit_ceil(std::max<std::size_t>(minimumSlots, 16)), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.rowPlusOne == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].rowPlusOne != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void AddressIndex::Insert(std::uint64_t hash, int row) {
    if ((count_ + 1) * 2 > slots_.size()) Grow(slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].rowPlusOne != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, static_cast<std::uint32_t>(row) + 1};
    ++count_;
}

}  // namespace varnolt
