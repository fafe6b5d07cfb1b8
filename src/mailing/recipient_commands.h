// The recipients tab's commands: add, edit, delete, delete the list, load from a file or
// the clipboard, save. Everything the operator sees goes through the two ports, so the
// commands run the same under the window and under tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mailing/mailing_window_port.h"
#include "mailing/personal_fields.h"
#include "mailing/recipient_table.h"
#include "support/operator.h"

namespace varnolt {

// Texts of the recipients tab's status bars.
struct RecipientStatusTexts {
    std::string position;  // "3:10": current row number, ":", visible rows
    std::string address;   // current row's MAIL (first 50 characters), empty without rows
    std::string emptyCount;
    std::string invalidCount;
};

class RecipientCommands {
public:
    // Reads a workbook column into lines; empty on cancel or failure (the latch says which).
    using WorkbookReader = std::function<TextArray(const std::string& path)>;

    RecipientCommands(RecipientTable& table, Operator& op, MailingWindowPort& window);

    void SetWorkbookReader(WorkbookReader reader) { workbookReader_ = std::move(reader); }

    // "Добавить E-mail"
    void InsertRecipient();
    // Commit of an edited MAIL cell of the current row: its first line, up to a tab, is the
    // address; further lines are added as rows of their own.
    void CommitMailEdit(std::string_view text);
    // "Удалить E-mail"
    void DeleteCurrentRecipient();
    // "Удалить списком"
    void DeleteRecipientList();
    // Load from a file (text file or workbook).
    void LoadRecipientList();
    // Paste from the clipboard.
    void PasteRecipients();
    // "Сохранить список E-mail"
    void SaveRecipientList();

    // Adds the addresses of the lines, with the personal fields of their further columns
    // (personal_fields.h); returns how many were added and shows the count. A list whose
    // fields the table cannot take is refused whole with a message: then -1.
    int AddRecipientLines(const TextArray& lines);

    RecipientStatusTexts StatusTexts() const;

    // Lines of a text file's bytes: decoded by content, split at CR, LF or CR LF.
    static TextArray DecodeLines(TextArray rawLines);

private:
    struct Added {
        int count = 0;
        bool stopped = false;
    };
    // The addresses of lines[first..] added as a load adds them. asLoad: the progress bar
    // follows, and events and Stop are taken between lines and inside long ones (an edit
    // runs outside busy mode, where a Stop press is no request for it).
    Added AddAddressesOf(const TextArray& lines, std::size_t first, bool asLoad);
    // The same over `count` lines that nextLine(std::string_view&) hands out one by one;
    // with an active layout the lines bring personal fields too.
    template <class NextLine>
    Added AddAddresses(std::size_t count, NextLine&& nextLine, bool asLoad,
                       const ListLayout* layout = nullptr);
    // AddRecipientLines over lines given that way.
    template <class NextLine>
    int AddLines(std::size_t count, NextLine&& nextLine, const ListLayout* layout);
    // Scans a list's lines (handed out by nextLine) for personal fields and takes their
    // titles into the table; false, with the refusal shown, when the table cannot take them.
    // Without `scan` (a plain list) only an empty table's old titles go.
    template <class NextLine>
    bool PrepareLayout(ListLayout& layout, NextLine&& nextLine, bool scan = true);
    void ReapplyFilter();
    void MakeCurrentAfterRemoval(int rememberedRecNo);

    RecipientTable& table_;
    Operator& op_;
    MailingWindowPort& window_;
    WorkbookReader workbookReader_;
};

// Pieces of a pasted text: a CR, an LF or CR LF ends a line.
TextArray SplitTextLines(std::string_view text);

// The lines SplitTextLines would make of a text, handed out one by one as views into it.
class TextLineReader {
public:
    explicit TextLineReader(std::string_view text) : text_(text) {}
    // How many lines the text holds, counted in one pass.
    std::size_t Count() const;
    // The next line; false after the last.
    bool Next(std::string_view& line);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace varnolt
