#include "mailing/recipient_conditions.h"

#include "filter/condition_list.h"

namespace varnolt {

void AddRecipientConditions(ConditionList& conditions) {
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
}

}  // namespace varnolt
