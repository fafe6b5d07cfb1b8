// The message as one recipient gets it: the subject and the page filled from that row's
// personal fields (personal_template.h). The message tab shows it, and the test send sends
// it to the test address.
#pragma once

#include <string>
#include <string_view>

#include "mailing/recipient_table.h"

namespace varnolt {

struct PersonalMessage {
    std::string subject;
    std::string page;
    // Why the texts could not be filled for this row: the unknown placeholders, or the row's
    // comment for an empty field. The texts are then left as written.
    std::string problem;
};

// Fills `subject` (transliterated with `transliterate`, as the settings keep it) and `page`
// (as its file holds it) for visible row `row` of `table`. With no row or no placeholders
// the texts come back as they are.
PersonalMessage FillForRecipient(const RecipientTable& table, int row, std::string_view subject,
                                 bool transliterate, std::string_view page);

}  // namespace varnolt
