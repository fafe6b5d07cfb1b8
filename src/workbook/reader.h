// The workbook reader: one process-wide reader that opens workbooks (.xlsx, .xlsm, .xls,
// .ods, or delimited text), selects a sheet and reads its used range cell by cell, with
// the operations, results and error-latch texts the list loading expects of a spreadsheet
// server. It never changes a file and never shows a window; GUI thread only.
//
// States: disconnected; connected; connected with workbooks; with a current sheet, which
// only SelectSheet sets. The workbook read is always the first one opened.
#pragma once

#include <string>
#include <string_view>

namespace varnolt {

// The reader's name and version: the first line of its error texts.
std::string WorkbookServerDescription();

// Starts from Disconnected (closing whatever was open) and clears the latch; the latch
// flag afterwards. `visible` has no meaning for a reader without a window.
bool ExcelConnect(bool visible);
// Closes every workbook and returns to Disconnected; nothing without a connection. The
// latch is left as it is (the caller still shows what failed before); returns its flag.
bool ExcelDisconnect(bool close, bool minimize);
// Opens the workbook at `path` (made absolute against the current folder). Without a
// connection, the latch flag unchanged. Failures set the latch: the reader's
// description, ":", CR LF CR LF and what is wrong with the file; a file that cannot be
// read at all gives "Ошибка открытия файла <path>!". Workbooks are only ever read.
bool OpenWorkbook(const std::string& path, bool readOnly);
// Worksheets of the first workbook; 0 without a connection or on failure.
int SheetCount();
// Makes sheet n (from 1) current. Out of range: "Неверный номер листа: n в бланке
// документа (всего m)!" and no current sheet. Without a connection, the latch flag.
bool SelectSheet(int n);
// The current sheet's name; renamed (in memory only) when a new name is given.
std::string SheetName(const std::string& newName = "");
// The used range of the current sheet: the smallest range that holds every cell with a
// value or a format (A1 alone for an empty sheet), read from the cells themselves. Its
// size, and where it starts. 0 without a connection or a current sheet, or on failure.
// The sheet is read at the first of these calls after SelectSheet.
int UsedColumnCount();
int UsedRowCount();
int UsedFirstRow();
int UsedFirstColumn();
// The text of the cell at row, column (from 1) of the current sheet as a person sees it:
// integers without a fraction, other numbers with the program's decimal separator, dates
// in the program's date format, TRUE or FALSE, error values as written. Empty without a
// current sheet.
std::string CellValue(int row, int column);
// Whether that cell holds text rather than a value written by the rules above (a number,
// date, boolean or error value); false without a current sheet.
bool CellHoldsText(int row, int column);
// Column names: 1..702 give A..ZZ, anything else the empty text.
std::string ColumnLetters(int n);
// Letters to a column number; characters other than Latin letters count 0 ("A1" is 26).
int ColumnNumber(std::string_view letters);

}  // namespace varnolt
