// The message reader under the bounce reader: header words, content types, transfer
// encodings and the tree of parts as servers write them.
#include "mailing/mail_message.h"

#include <gtest/gtest.h>

#include <string>

namespace varnolt::mail {
namespace {

// The gap between two adjacent encoded words is dropped, so the space in the first result comes
// from the "_" of the Q word. The word with the encoding X comes back exactly as written.
TEST(MailMessage, HeaderWordsAndCharsets) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"=?utf-8?B?0J3QtdC00L7RgdGC0LDQsg==?= =?utf-8?Q?_=D1=82?=", "Недостав т"},
        {"Re: =?koi8-r?Q?=F4=C5=D3=D4?= ok", "Re: Тест ok"},
        {"=?windows-1251?B?0uXx8g==?=", "Тест"},
        {"=?iso-8859-1?Q?Caf=E9?=", "Café"},
        {"=?broken?X?text?= plain", "=?broken?X?text?= plain"},
        {"raw \xD2\xE5\xF1\xF2", "raw Тест"},  // unlabelled 8-bit text: 1251
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(DecodeHeaderText(value), text) << value;
}

TEST(MailMessage, ContentTypesAsServersWriteThem) {
    // The type is matched in lower case, and a tab may follow the semicolon as well as a space.
    // The semicolon inside the quotes belongs to the value, so the boundary must not be cut to
    // "a".
    ContentType t =
        ParseContentType("Multipart/Report; report-type=delivery-status;\tboundary=\"a;b\"");
    EXPECT_EQ(t.type, "multipart/report");
    EXPECT_EQ(t.Param("report-type"), "delivery-status");
    EXPECT_EQ(t.Param("boundary"), "a;b");
    // A continuation line without the semicolon.
    EXPECT_EQ(ParseContentType("text/plain charset=\"iso-2022-jp\"").type, "text/plain");
    // RFC 2231: an encoded value, and one continued over two parameters.
    t = ParseContentType("text/plain; name*=utf-8''%D0%B0.txt; boundary*0=ab; boundary*1=cd");
    // The star and the charset prefix are gone, and %D0%B0 has become two bytes, one Cyrillic
    // letter in UTF-8.
    EXPECT_EQ(t.Param("name"), "\xD0\xB0.txt");
    EXPECT_EQ(t.Param("boundary"), "abcd");
    EXPECT_EQ(ParseContentType("nonsense").type, "text/plain");
}

TEST(MailMessage, PartsEncodingsAndNestedMessages) {
    const std::string message = NormaliseLineEnds(
        "From: a@example.com\r\n"
        "Content-Type: multipart/mixed; boundary=XX\r\n"
        "\r\n"
        "preamble\r\n"
        "--XX\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "0J/RgNC40LLQtdGC\r\n"
        "--XX\r\n"
        "\r\n"
        "no header: text/plain, soft=\r\n"
        "--XX\r\n"
        "Content-Type: message/rfc822\r\n"
        "\r\n"
        "Message-ID: <inner@example.com>\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "soft=\r\n"
        "break =3D done\r\n"
        "--XX--\r\n"
        "epilogue\r\n");
    const MimePart root = ParseMessage(message);
    ASSERT_EQ(root.children.size(), 3u);
    // Only the text before the first delimiter is the root's body; the epilogue appears neither
    // here nor as a fourth child.
    EXPECT_EQ(root.body, "preamble\n");
    EXPECT_EQ(root.children[0].Text(), "Привет");
    EXPECT_EQ(root.children[1].contentType.type, "text/plain");
    // The line break before a delimiter belongs to the delimiter. This part names no transfer
    // encoding, so its final "=" is plain text and not a soft break.
    EXPECT_EQ(root.children[1].body, "no header: text/plain, soft=");
    ASSERT_TRUE(root.children[2].HoldsMessage());
    ASSERT_EQ(root.children[2].children.size(), 1u);
    const MimePart& inner = root.children[2].children[0];
    EXPECT_EQ(inner.headers.Get("message-id"), "<inner@example.com>");
    EXPECT_EQ(inner.body, "softbreak = done");
}

TEST(MailMessage, PageText) {
    // The entities around 550 decode to angle brackets that stay text and are not taken for a tag.
    // The script goes with its content, though its two tags differ in case and a bare "<" stands
    // between them.
    EXPECT_EQ(HtmlToText("<p>Your message to <b>a@example.com</b>&nbsp;failed&#33;</p>"
                         "<SCRIPT>x<y</script>&lt;550&gt;<br>&#x41B;"),
              "\nYour message to a@example.com failed!\n<550>\nЛ");
}

}  // namespace
}  // namespace varnolt::mail
