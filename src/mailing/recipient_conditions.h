// The conditions the recipients' filter panel offers, over the recipient table's fields.
#pragma once

#include <string>
#include <vector>

namespace varnolt {

class ConditionList;

// "E-mail" (MAIL), "Статус" (ST: picked from "Ок", "Пустой e-mail", "Неверный e-mail",
// written as 0, 1, 2) and "Комментарий" (TEXT), then one per personal field under its
// title (P4 onwards, in the order of `fieldTitles`).
void AddRecipientConditions(ConditionList& conditions,
                            const std::vector<std::string>& fieldTitles = {});

}  // namespace varnolt
