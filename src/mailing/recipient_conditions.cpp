/*
 * Appends the filter conditions for the recipient rows to a list the caller owns: three fixed
 * ones, then one for each title passed in.
 */
#include "mailing/recipient_conditions.h"

#include "filter/condition_list.h"
#include "mailing/recipient_table.h"

namespace varnolt {

void AddRecipientConditions(ConditionList& conditions,
                            const std::vector<std::string>& fieldTitles) {
    ConditionDef& mail = conditions.Add();
    mail.fieldName = "MAIL";
    mail.displayName = "E-mail";
    ConditionDef& status = conditions.Add();
    status.fieldName = "ST";
    status.displayName = "Статус";
    status.pickList = {"Ок", "Пустой e-mail", "Неверный e-mail"};
    status.keyList = {"0", "1", "2"};
    status.keyValueType = ValueType::Integer;
    status.dropDownOnly = true;
    ConditionDef& comment = conditions.Add();
    comment.fieldName = "TEXT";
    comment.displayName = "Комментарий";
    for (std::size_t k = 0; k < fieldTitles.size(); ++k) {
        ConditionDef& field = conditions.Add();
        // The number is the table column, so the name matches a field RecipientTable defines: the
        // first title (k = 0) gives P4, the third P6.
        field.fieldName = "P" + std::to_string(RecipientTable::ColFirstField + static_cast<int>(k));
        field.displayName = fieldTitles[k];
    }
}

}  // namespace varnolt
