// Placeholders of the subject and the page: found without case and blanks, filled per
// recipient, escaped and written in the page's code page, defaults for empty fields, an
// error for an empty field without one, unknown names reported before a run.
#include "mailing/personal_template.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace varnolt {
namespace {

// The values of a PersonalData match these titles by position; a recipient may have fewer values
// than there are titles.
const std::vector<std::string> kTitles = {"Имя", "Компания", "Вложение"};

// The values stay views, so the text passed in must outlive the result; string literals do.
PersonalData Data(std::string_view address, std::vector<std::string_view> values) {
    return {address, std::move(values)};
}

// Takes one subject through parsing and filling. If the fill fails, its comment becomes the
// failure text of the test, and out is returned whatever it holds. transliterate is for the values
// and defaults put in; the callers that set it pass a subject already transliterated.
std::string FillSubject(std::string_view subject, const PersonalData& data,
                        bool transliterate = false) {
    std::string out, comment;
    EXPECT_TRUE(
        PersonalTemplate::ForSubject(subject, kTitles, transliterate).Fill(data, out, comment))
        << comment;
    return out;
}

TEST(PersonalTemplate, SubjectPlaceholdersFillFromTheRecipientsData) {
    const PersonalData anna = Data("anna@x.ru", {"Анна", "", "счёт.pdf"});
    struct Case {
        const char* subject;
        const char* filled;
    };
    // Компания is empty here, so "{{Компания|друзья}}" gives its default, while Имя has a value
    // and its default is ignored. A bar with nothing after it is a default too, so that
    // placeholder becomes nothing instead of an error. Braces that enclose no name, or are never
    // closed, stay as typed.
    const Case cases[] = {
        {"Здравствуйте, {{Имя}}!", "Здравствуйте, Анна!"},
        {"{{ имя }} / {{ИМЯ}}", "Анна / Анна"},
        {"{{Компания|друзья}} и {{ Имя | друг }}", "друзья и Анна"},
        {"{{Компания|}}.", "."},
        {"Для {{e-MAIL}}", "Для anna@x.ru"},
        {"{{{Имя}}}", "{Анна}"},
        {"{{}} {{ }} {{Имя", "{{}} {{ }} {{Имя"},
        {"без полей", "без полей"},
    };
    for (const Case& c : cases) EXPECT_EQ(FillSubject(c.subject, anna), c.filled) << c.subject;

    EXPECT_TRUE(PersonalTemplate::ForSubject("a {{Имя}}", kTitles, false).Personal());
    EXPECT_FALSE(PersonalTemplate::ForSubject("a {{}}", kTitles, false).Personal());
}

TEST(PersonalTemplate, AnEmptyFieldWithoutDefaultFailsThatRecipientOnly) {
    const PersonalTemplate subject =
        PersonalTemplate::ForSubject("{{Компания}}: {{Имя}}", kTitles, false);
    std::string out, comment;
    // Values past those a row has read as empty.
    EXPECT_FALSE(subject.Fill(Data("b@x.ru", {"Борис"}), out, comment));
    EXPECT_EQ(comment, "Error: permanent: the field Компания is empty");
    // Cleared so that the last check shows a successful fill writes no comment.
    comment.clear();
    EXPECT_TRUE(subject.Fill(Data("c@x.ru", {"Вера", "АО"}), out, comment));
    EXPECT_EQ(out, "АО: Вера");
    EXPECT_TRUE(comment.empty());
}

TEST(PersonalTemplate, NamesNoFieldHasAreReportedOnceEach) {
    const auto subject =
        PersonalTemplate::ForSubject("{{Должность}} {{ должность }} {{Имя}}", kTitles, false);
    // A default does not make a name known: Город is reported although Москва could take its
    // place.
    const auto page = PersonalTemplate::ForPage("<p>{{Город|Москва}} {{ДОЛЖНОСТЬ}}</p>", kTitles);
    EXPECT_EQ(subject.UnknownNames(), (std::vector<std::string>{"Должность"}));
    const auto unknown = UnknownPlaceholders(subject, page);
    // Subject first, then page, each name once and in the spelling met first, so ДОЛЖНОСТЬ of the
    // page adds nothing.
    EXPECT_EQ(unknown, (std::vector<std::string>{"Должность", "Город"}));
    EXPECT_EQ(UnknownPlaceholdersMessage(unknown),
              "В теме или в тексте письма есть поля, которых нет в списке получателей: "
              "{{Должность}}, {{Город}}.\r\nРассылка не начата.");
    EXPECT_TRUE(UnknownPlaceholders(PersonalTemplate::ForSubject("{{Имя}}", kTitles, false),
                                    PersonalTemplate::ForPage("{{e-mail}}", kTitles))
                    .empty());
}

TEST(PersonalTemplate, PageValuesAreEscapedAndWrittenInThePagesCodePage) {
    const PersonalData data = Data("a@x.ru", {"<b>Tom & \"Jerry\"'s</b>", "Ёлка 用户 €"});
    struct Case {
        const char* what;
        std::string page;
        std::string filled;
    };
    // The value of Компания comes out in three ways. A UTF-8 page takes it whole. A 1251 page
    // takes Ё and the euro sign as bytes, the latter 0x88, and 用户 as references to the decimal
    // code points 29992 and 25143. A koi8-r page gets references for all of them, 1025 for Ё. The
    // empty filled of the last case sends it to its own checks below.
    const Case cases[] = {
        {"UTF-8 by its meta", "<meta charset=utf-8><p>{{Имя}}|{{Компания}}</p>",
         "<meta charset=utf-8><p>&lt;b&gt;Tom &amp; &quot;Jerry&quot;&#39;s&lt;/b&gt;|Ёлка 用户 "
         "€</p>"},
        {"1251: its placeholder in 1251, what 1251 lacks as references",
         Utf8ToCp1251("<meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
                      "<p>{{Компания}}</p>"),
         Utf8ToCp1251("<meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\">"
                      "<p>Ёлка ") +
             "&#29992;&#25143; \x88</p>"},
        {"a charset we hold no table of: every non-ASCII character as a reference",
         "<meta charset=\"koi8-r\">{{Компания}}",
         "<meta charset=\"koi8-r\">&#1025;&#1083;&#1082;&#1072; &#29992;&#25143; &#8364;"},
        {"tags a word processor put inside the placeholder, and a default in page text",
         "<p>{{<span lang=RU>Компания</span>&nbsp;}} {{<b>Вложение</b>|<i>нет</i>}} "
         "{{Должность}}</p>",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PersonalTemplate page = PersonalTemplate::ForPage(c.page, kTitles);
        std::string out, comment;
        if (c.filled.empty()) {
            // The split names are found; an unknown one stays as typed, for a preview.
            EXPECT_EQ(page.UnknownNames(), (std::vector<std::string>{"Должность"}));
            EXPECT_TRUE(page.Fill(data, out, comment));
            // Tags and a no-break space inside a name do not keep it from matching, while a
            // default keeps its own tags. Вложение has no value in data, so its default is used.
            EXPECT_EQ(out, "<p>Ёлка 用户 € <i>нет</i> {{Должность}}</p>");
            continue;
        }
        EXPECT_TRUE(page.UnknownNames().empty());
        EXPECT_TRUE(page.Fill(data, out, comment));
        EXPECT_EQ(out, c.filled);
    }
}

TEST(PersonalTemplate, ATransliteratedSubjectKeepsItsPlaceholdersAndTransliteratesValues) {
    // Names must stay in Cyrillic to match the titles, and the default is left for the fill to
    // transliterate: гость becomes gost only in that last step.
    EXPECT_EQ(TransliterateSubject("Привет, {{Имя|друг}}! {{Компания}} рад"),
              "Privet, {{Имя|друг}}! {{Компания}} rad");
    const std::string subject = TransliterateSubject("Привет, {{Имя|гость}}!");
    EXPECT_EQ(subject, "Privet, {{Имя|гость}}!");
    EXPECT_EQ(FillSubject(subject, Data("a@x.ru", {"Анна"}), true), "Privet, Anna!");
    EXPECT_EQ(FillSubject(subject, Data("a@x.ru", {}), true), "Privet, gost!");
    // Kept Cyrillic when the subject is not transliterated.
    EXPECT_EQ(FillSubject("Привет, {{Имя}}!", Data("a@x.ru", {"Анна"}), false), "Привет, Анна!");
}

TEST(PersonalTemplate, ThePagesCodePageComesFromItsMeta) {
    EXPECT_EQ(DetectPageCodePage("<html><head><meta charset=utf-8></head>"), PageCodePage::Utf8);
    EXPECT_EQ(DetectPageCodePage("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                                 "CHARSET=Windows-1251\">"),
              PageCodePage::Cp1251);
    // A meta without a charset is passed over and the search goes on to the next.
    EXPECT_EQ(DetectPageCodePage("<meta name=x><meta charset='ISO-8859-1'>"), PageCodePage::Latin1);
    EXPECT_EQ(DetectPageCodePage("<meta charset=koi8-r>"), PageCodePage::Other);
    // No charset at all means UTF-8; Other is for one that is named but has no code page of its
    // own here.
    EXPECT_EQ(DetectPageCodePage("<p>no meta</p>"), PageCodePage::Utf8);
}

}  // namespace
}  // namespace varnolt
