// The conditions the recipients' filter panel offers, over the recipient table's fields.
#pragma once

namespace varnolt {

class ConditionList;

// "E-mail" (MAIL), "Статус" (ST: picked from "Ок", "Пустой e-mail", "Неверный e-mail",
// written as 0, 1, 2) and "Комментарий" (TEXT).
void AddRecipientConditions(ConditionList& conditions);

}  // namespace varnolt
