// The text of a table's rows, kept in a few large blocks: a million rows cost a handful of
// allocations instead of one each, and their text lies packed in the order it came.
// A rewritten row gets a fresh copy and the old text stays until the text no row uses
// outgrows the text rows use; then the rows are packed into one new block. So a view of a
// row lasts through appends, but not through a rewrite, erase or clear of any row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace varnolt {

// A forward iterator over rows of text: anything whose operator[] gives a row as a view.
template <class Rows>
class RowIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    RowIterator() = default;
    RowIterator(const Rows* rows, std::size_t i) : rows_(rows), i_(i) {}
    std::string_view operator*() const { return (*rows_)[i_]; }
    RowIterator& operator++() {
        ++i_;
        return *this;
    }
    RowIterator operator++(int) {
        RowIterator old = *this;
        ++i_;
        return old;
    }
    bool operator==(const RowIterator& other) const { return i_ == other.i_; }

private:
    const Rows* rows_ = nullptr;
    std::size_t i_ = 0;
};

class RowTexts {
    struct Span {
        const char* data;
        std::uint32_t size;
        std::string_view View() const { return {data, size}; }
    };

public:
    using iterator = RowIterator<RowTexts>;

    RowTexts() = default;
    RowTexts(const RowTexts&) = delete;
    RowTexts& operator=(const RowTexts&) = delete;
    ~RowTexts();

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    std::string_view operator[](std::size_t i) const { return spans_[i].View(); }
    std::string_view back() const { return spans_.back().View(); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

    // Room for `rows` more rows of about `bytes` text in all; a large reservation comes on
    // huge pages.
    void reserve(std::size_t rows, std::size_t bytes);
    void push_back(std::string_view text);
    void set(std::size_t i, std::string_view text);
    void erase(std::size_t i);
    // Keeps the rows for which keep(index) holds, in their order.
    template <class Keep>
    void keep_if(Keep&& keep) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            if (!keep(i)) {
                Forget(spans_[i]);
                continue;
            }
            spans_[kept++] = spans_[i];
        }
        spans_.resize(kept);
        PackIfWasteful();
    }
    void clear();

private:
    // Copies text into the blocks; views of other rows stay valid.
    const char* Store(std::string_view text);
    void Forget(const Span& span) {
        liveBytes_ -= span.size;
        deadBytes_ += span.size;
    }
    void NewBlock(std::size_t bytes);
    void PackIfWasteful();
    void FreeBlocks(std::vector<char*>& blocks);

    std::vector<Span> spans_;
    std::vector<char*> blocks_;  // from AllocateLarge
    char* free_ = nullptr;       // the unused tail of the last block
    std::size_t freeBytes_ = 0;
    std::size_t nextBlockBytes_ = 64 * 1024;
    std::size_t liveBytes_ = 0;  // text the rows use
    std::size_t deadBytes_ = 0;  // text of rows rewritten or erased
};

}  // namespace varnolt
