// Loading a list from a workbook: the operator picks a sheet and a column, and the
// column's cells become the lines that the list loading adds.
#pragma once

#include <string>
#include <string_view>

#include "mailing/mailing_window_port.h"
#include "support/operator.h"
#include "support/text.h"

namespace varnolt {

// Reads one column of one sheet of the workbook at `path` through the workbook reader:
// the sheet is asked for ("Укажите номер листа в книге") when there are several, the
// column ("Выберите столбец с данными в книге", letters and the first row's text) when
// the sheet uses several. Rows and columns are those of the sheet's used range, wherever
// it starts; its first row is read like the others. After the column, the sheet's other
// columns are offered as the recipients' data ("Выберите столбцы с данными получателя",
// none ticked): with some ticked, the first row titles them and the lines come as a list
// with fields, "#E-mail<TAB>title..." and then "address<TAB>value..." (personal_fields.h);
// with none, one address cell per line and no tabs. The rows are read under the progress
// bar, and Stop ends the reading with the rows read so far. The reader is disconnected
// however the reading ends. Empty after a cancelled choice or a failure; a failure leaves
// its text in the error latch. Fits RecipientCommands::WorkbookReader:
//   commands.SetWorkbookReader([&](const std::string& p) { return ReadWorkbookColumn(op, window,
//   p); });
TextArray ReadWorkbookColumn(Operator& op, MailingWindowPort& window, const std::string& path);

// A cell's text as list lines: its line breaks end lines, and in typed text a comma
// separates addresses as a semicolon does, since people type both into one cell. In a
// number or date written by the reader a comma is its decimal separator and stays.
void AppendCellLines(std::string_view text, TextArray& lines, bool typedText = true);

}  // namespace varnolt
