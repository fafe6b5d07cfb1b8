/*
 * Parses both texts against the table's field titles, fills them from one row, and replaces the
 * returned texts only once both fills have succeeded.
 */
#include "mailing/personal_preview.h"

#include "mailing/personal_template.h"

namespace varnolt {

PersonalMessage FillForRecipient(const RecipientTable& table, int row, std::string_view subject,
                                 bool transliterate, std::string_view page) {
    PersonalMessage message{std::string(subject), std::string(page), {}};
    const std::vector<std::string>& titles = table.FieldTitles();
    const PersonalTemplate subjectTemplate =
        PersonalTemplate::ForSubject(subject, titles, transliterate);
    const PersonalTemplate pageTemplate = PersonalTemplate::ForPage(page, titles);
    if (!subjectTemplate.Personal() && !pageTemplate.Personal()) return message;
    const std::vector<std::string> unknown = UnknownPlaceholders(subjectTemplate, pageTemplate);
    // Checked before the row number, so unknown names are reported even when the table has no such
    // row.
    if (!unknown.empty()) {
        message.problem = UnknownPlaceholdersMessage(unknown);
        return message;
    }
    if (row < 0 || row >= table.Data().RecordCount()) return message;
    PersonalData data;
    ReadPersonalData(table.Data().ViewLine(row), titles.size(), data);
    // Fill writes into its output before it can meet an empty field, so both results are collected
    // aside: a failure in the page then leaves the subject as written too.
    std::string subjectText;
    std::string pageText;
    if (!subjectTemplate.Fill(data, subjectText, message.problem) ||
        !pageTemplate.Fill(data, pageText, message.problem))
        return message;
    message.subject = std::move(subjectText);
    message.page = std::move(pageText);
    return message;
}

}  // namespace varnolt
