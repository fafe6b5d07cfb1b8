// A case-insensitive set of the addresses of a table, kept as hashes and row numbers so a
// million rows cost 16 bytes a slot; the address itself is read back from the table to
// confirm a hit, so a hash collision never hides a new address.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.rowPlusOne == 0) return -1;
            if (slot.hash == hash && same(static_cast<int>(slot.rowPlusOne - 1)))
                return static_cast<int>(slot.rowPlusOne - 1);
        }
    }
    void Insert(std::uint64_t hash, int row);
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t rowPlusOne = 0;  // 0: empty slot
    };
    void Grow(std::size_t minimumSlots);

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace varnolt
