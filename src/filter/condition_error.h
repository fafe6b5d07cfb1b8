// The one error type of the condition model. The texts are the ones the user sees in the
// error box, so they are fixed; the mode and index errors are mistakes of the caller.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnolt {

inline constexpr std::string_view kNotInBrowseMode = "List not in browse mode.";
inline constexpr std::string_view kNotInEditMode = "List not in edit or insert mode.";
inline constexpr std::string_view kListIndexOutOfBounds = "List index out of bounds";
inline constexpr std::string_view kNotANumber = "%s не является числом.";
inline constexpr std::string_view kNotADate = "%s не является датой.";

class ConditionError : public std::runtime_error {
public:
    enum class Kind {
        NotBrowsing,  // the operation needs browse mode
        NotEditing,   // the operation needs edit or insert mode
        IndexOutOfBounds,
        NotANumber,  // a value cell of a numeric type got text that is no number
        NotADate,    // a value cell of the date type got text that is no date
    };

    ConditionError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind ErrorKind() const noexcept { return kind_; }

    // The conversion error with the entered text in place of %s.
    static ConditionError BadValue(Kind kind, std::string_view entered) {
        std::string text(kind == Kind::NotADate ? kNotADate : kNotANumber);
        text.replace(text.find("%s"), 2, entered);
        return ConditionError(kind, text);
    }

private:
    Kind kind_;
};

}  // namespace varnolt
