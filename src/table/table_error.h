// The one error type of the record store and its filter engine. The texts are the ones the
// user sees in the error box, so they are fixed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace varnolt {

inline constexpr std::string_view kDataTypeNotSupport = "DataType not support";
inline constexpr std::string_view kBookmarkNotFound = "Bookmark not found";
inline constexpr std::string_view kNoRecords = "No Records";

class TableError : public std::runtime_error {
public:
    enum class Kind {
        DataType,       // DefineField with a type the store does not keep
        Bookmark,       // a bookmark that names no visible row
        NoRecords,      // GetRecord with checking and no current record
        FieldNotFound,  // unknown field name ("Field 'NAME' not found")
        Pattern,        // the regular-expression engine refused a like pattern
        Syntax,         // a filter condition without its operator word
    };

    TableError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind ErrorKind() const noexcept { return kind_; }

    static TableError FieldNotFound(std::string_view name) {
        return TableError(Kind::FieldNotFound, "Field '" + std::string(name) + "' not found");
    }

private:
    Kind kind_;
};

}  // namespace varnolt
