#include "table/row_texts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "support/huge_pages.h"

namespace varnolt {

namespace {

// Blocks grow to this size; a larger reservation or row gets a block of its own size.
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;
// Dead text below this is not worth a pass over the rows.
constexpr std::size_t kPackThreshold = std::size_t{16} << 20;

}  // namespace

RowTexts::~RowTexts() {
    FreeBlocks(blocks_);
}

void RowTexts::FreeBlocks(std::vector<char*>& blocks) {
    for (char* block : blocks) std::free(block);
    blocks.clear();
}

void RowTexts::reserve(std::size_t rows, std::size_t bytes) {
    const std::size_t before = spans_.capacity();
    spans_.reserve(spans_.size() + rows);
    if (spans_.capacity() != before)
        AdviseHugePages(spans_.data(), spans_.capacity() * sizeof(Span));
    if (bytes > freeBytes_) NewBlock(bytes);
}

void RowTexts::NewBlock(std::size_t bytes) {
    bytes = std::max(bytes, nextBlockBytes_);
    nextBlockBytes_ = std::min(nextBlockBytes_ * 2, kLargestBlock);
    blocks_.reserve(blocks_.size() + 1);
    // The rest of the current block is left unused: rows never straddle blocks.
    free_ = static_cast<char*>(AllocateLarge(bytes));
    blocks_.push_back(free_);
    freeBytes_ = bytes;
}

const char* RowTexts::Store(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("row text too long");
    if (text.empty()) return "";
    if (text.size() > freeBytes_) NewBlock(text.size());
    char* at = free_;
    std::memcpy(at, text.data(), text.size());
    free_ += text.size();
    freeBytes_ -= text.size();
    liveBytes_ += text.size();
    return at;
}

void RowTexts::push_back(std::string_view text) {
    // The span first: a failed store then leaves no row behind.
    spans_.push_back(Span{"", 0});
    try {
        spans_.back() = Span{Store(text), static_cast<std::uint32_t>(text.size())};
    } catch (...) {
        spans_.pop_back();
        throw;
    }
}

void RowTexts::set(std::size_t i, std::string_view text) {
    // Stored before the old text is let go: text may be a view of that very row.
    const Span fresh{Store(text), static_cast<std::uint32_t>(text.size())};
    Forget(spans_[i]);
    spans_[i] = fresh;
    PackIfWasteful();
}

void RowTexts::erase(std::size_t i) {
    Forget(spans_[i]);
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i));
    PackIfWasteful();
}

void RowTexts::clear() {
    spans_.clear();
    FreeBlocks(blocks_);
    free_ = nullptr;
    freeBytes_ = 0;
    liveBytes_ = 0;
    deadBytes_ = 0;
}

void RowTexts::PackIfWasteful() {
    if (spans_.empty()) {
        clear();
        return;
    }
    if (deadBytes_ < kPackThreshold || deadBytes_ < liveBytes_) return;
    // Both allocations before anything moves: a failure leaves the rows as they were.
    std::vector<char*> packed;
    packed.reserve(1);
    char* at = static_cast<char*>(AllocateLarge(liveBytes_));
    packed.push_back(at);
    for (Span& span : spans_) {
        if (span.size == 0) continue;
        std::memcpy(at, span.data, span.size);
        span.data = at;
        at += span.size;
    }
    blocks_.swap(packed);
    FreeBlocks(packed);
    free_ = at;
    freeBytes_ = 0;
    deadBytes_ = 0;
}

}  // namespace varnolt
