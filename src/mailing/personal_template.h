// Placeholders of the subject and the message page, filled per recipient from the
// personal fields (personal_fields.h):
//   {{Имя}}        the field titled so; titles compare without case and surrounding blanks
//   {{E-mail}}     the recipient's address
//   {{Имя|друг}}   the field, or "друг" when it is empty for this recipient
// A template is parsed once and filled for every recipient from prepared pieces: a run of
// a hundred thousand messages does no searching per message.
//
// Before a run: UnknownNames() of the subject and of the page must both be empty (a name no
// field has stops the run before anything is sent, UnknownPlaceholdersMessage says which).
// Per recipient: Fill() gives the text, or false with the row's comment when a field it
// needs is empty and has no default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailing/personal_fields.h"

namespace varnolt {

// The code page a message page is written in, by its meta charset (UTF-8 without one).
// Other: a charset we hold no table of; every non-ASCII character of a value goes in as a
// character reference, which any of them carries.
enum class PageCodePage { Utf8, Cp1251, Latin1, Other };
PageCodePage DetectPageCodePage(std::string_view page);

class PersonalTemplate {
public:
    // The subject: values stay UTF-8 text, which the sender encodes with the subject. With
    // `transliterate` (the subject was transliterated) values and defaults are too, so a
    // subject is never half Latin, half Cyrillic.
    static PersonalTemplate ForSubject(std::string_view subject,
                                       const std::vector<std::string>& titles, bool transliterate);
    // The page as its file holds it: placeholders are read in the page's code page, values
    // are HTML-escaped and written in it, with character references for what it lacks.
    // Tags inside a placeholder (a word processor splits text into runs) are dropped.
    static PersonalTemplate ForPage(std::string_view page, const std::vector<std::string>& titles);

    // The template holds placeholders: each recipient gets a text of their own.
    bool Personal() const { return personal_; }
    // The names of placeholders that name no field, as typed, each once, in order. Fill
    // leaves those placeholders as they stand.
    const std::vector<std::string>& UnknownNames() const { return unknown_; }

    // The text for one recipient, into `out` (reused). False when a field it takes is
    // empty for this recipient and has no default: `comment` then says which, as the
    // row's comment ("Error: permanent: the field Имя is empty").
    bool Fill(const PersonalData& data, std::string& out, std::string& comment) const;

private:
    enum class Kind { Text, Field, Address };
    struct Piece {
        Kind kind = Kind::Text;
        std::string text;  // Text: the bytes; Field and Address: the default
        std::size_t slot = 0;
        bool hasDefault = false;
    };
    static PersonalTemplate Parse(std::string_view text, const std::vector<std::string>& titles,
                                  bool page, PageCodePage codePage, bool transliterate);
    void AppendValue(std::string& out, std::string_view value) const;

    std::vector<Piece> pieces_;
    std::vector<std::string> titles_;
    std::vector<std::string> unknown_;
    bool personal_ = false;
    bool page_ = false;
    PageCodePage codePage_ = PageCodePage::Utf8;
    bool transliterate_ = false;
    std::size_t fixedSize_ = 0;
};

// The comment of a row whose field is empty: "Error: permanent: the field <title> is empty".
std::string EmptyFieldComment(std::string_view title);
// The subject transliterated as the settings do it, its placeholders kept as typed:
// "Привет, {{Имя}}" gives "Privet, {{Имя}}".
std::string TransliterateSubject(std::string_view subject);
// The unknown names of the subject and the page together, each once.
std::vector<std::string> UnknownPlaceholders(const PersonalTemplate& subject,
                                             const PersonalTemplate& page);
// What the person is told when those stop a run.
std::string UnknownPlaceholdersMessage(const std::vector<std::string>& names);

}  // namespace varnolt
