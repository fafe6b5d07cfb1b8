// The encoders and the reply reader on their own, against the rules they follow: RFC 2045
// (base64 and quoted-printable lines), RFC 2047 (encoded words), RFC 2231 (parameter
// continuations), RFC 5321 (dot-stuffing, replies).
#include "sender/mime_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sender/smtp_reply.h"

namespace varnolt::sender {
namespace {

// The part after the last CRLF is kept even when it is empty, so "a\r\nb\r\n" gives "a", "b" and
// "", and empty text gives a single "". The tests read that last element to tell whether the text
// ended in CRLF. A CR or LF on its own stays inside its line.
std::vector<std::string> SplitCrlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A second implementation, so that round trips do not rest on the encoder under test. Bits gather
// in a buffer and leave it eight at a time: for "Zg==", Z is 25 and g is 32, which makes 1632 in
// 12 bits; shifted right by 4 that is 102, "f", and the 4 bits left over are dropped.
std::string DecodeBase64(std::string_view text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        std::size_t v = kAlphabet.find(c);
        if (v == std::string::npos) continue;  // "=" and line ends
        // Bytes already written are not cleared from the buffer. They move up and out of the
        // unsigned value, and the mask with 0xFF below hides those still there; no more than 12
        // bits are ever waiting.
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A whole UTF-8 sequence starts here and ends before the end of `bytes`.
bool EndsOnCharacter(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The lead byte alone gives the length. A continuation byte (0x80 to 0xBF) in this place
        // gives 0, which means the text was cut inside a character.
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (length == 0) return false;
        // A sequence cut short carries `i` past the end: a lone 0xD0 has length 2, so `i` becomes
        // 2 with a size of 1 and the last comparison fails.
        i += length;
    }
    return i == bytes.size();
}

TEST(Base64, RfcVectorsAndLineLengths) {
    struct Case {
        std::string bytes;
        // 0 means one unbroken line with no CRLF at all. With any other length here each line ends
        // in CRLF, the last one included, and empty input gives no line.
        std::size_t lineLength;
        std::string expected;
    };
    std::string first57, first58;
    // Until the next statement `first58` holds just the 58th byte, 57, which is the character "9"
    // and encodes as "OQ==".
    for (int i = 0; i < 58; ++i) (i < 57 ? first57 : first58) += static_cast<char>(i);
    first58 = first57 + first58;
    const Case cases[] = {
        {"", 76, ""},
        {"f", 76, "Zg==\r\n"},
        {"fo", 76, "Zm8=\r\n"},
        {"foo", 76, "Zm9v\r\n"},
        {"foobar", 76, "Zm9vYmFy\r\n"},
        {"foobar", 0, "Zm9vYmFy"},
        // 57 bytes fill one line of 76 exactly; one more byte starts a second.
        {first57, 76,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"},
        {first58, 76,
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
         "OQ==\r\n"},
        {"foob", 4, "Zm9v\r\nYg==\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes, c.lineLength), c.expected)
            << c.bytes.size() << " bytes, lines of " << c.lineLength;
        // Text already in the string must stay and must not count towards the first line: with
        // lines of 4, "head" is still followed by a full "Zm9v".
        std::string appended = "head";
        AppendBase64(appended, c.bytes, c.lineLength);
        EXPECT_EQ(appended, "head" + c.expected);
    }
    std::string big(100000, '\0');
    // 251 is prime, so the bytes run through all values from 0 to 250 before they repeat, and a
    // lost or swapped group shows. The size is one more than a multiple of 3, so the end needs
    // padding as well.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
    std::string encoded = Base64Encode(big, kMaxLine);
    std::vector<std::string> lines = SplitCrlf(encoded);
    ASSERT_EQ(lines.back(), "");  // ends in CRLF
    lines.pop_back();
    // The last line is left out because it may be shorter: 100000 bytes are 1754 lines of 57 and
    // 22 bytes more, which take 32 characters.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i].size(), 76u) << i;
    EXPECT_EQ(DecodeBase64(encoded), big);
}

TEST(EncodedWords, ShortPlainTextStaysAndEverythingElseIsEncoded) {
    struct Case {
        std::string text;
        // Columns already taken on the first line before the text starts; folded lines start after
        // one blank instead.
        std::size_t used;
        std::string expected;
    };
    const Case cases[] = {
        {"Hello, world", 9, "Hello, world"},
        {"", 9, ""},
        {"Привет", 9, "=?UTF-8?B?0J/RgNC40LLQtdGC?="},
        // Text that reads like an encoded word, or that could end the header, never
        // goes as it is.
        {"=?UTF-8?B?AA==?=", 9, "=?UTF-8?B?PT9VVEYtOD9CP0FBPT0/PQ==?="},
        {"a\r\nBcc: x", 9, "=?UTF-8?B?YQ0KQmNjOiB4?="},
        // Split only between characters: 38 bytes (19 letters) fill the first line.
        {"абвгдеёжзийклмнопрстуфхцчшщъыь", 9,
         "=?UTF-8?B?0LDQsdCy0LPQtNC10ZHQttC30LjQudC60LvQvNC90L7Qv9GA0YE=?=\r\n"
         " =?UTF-8?B?0YLRg9GE0YXRhtGH0YjRidGK0YvRjA==?="},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeHeaderText(c.text, c.used), c.expected) << c.text;
    // Plain ASCII that would pass 78 characters on its line is encoded and folded.
    EXPECT_NE(EncodeHeaderText(std::string(70, 'A'), 9), std::string(70, 'A'));
    // 9 + 69 = 78 is the longest line that stays plain; one more letter makes 79.
    EXPECT_EQ(EncodeHeaderText(std::string(69, 'A'), 9), std::string(69, 'A'));
}

TEST(EncodedWords, LongValuesFoldWithinTheLimitsAndNeverSplitACharacter) {
    struct Case {
        std::string text;
        // `reserve` is the number of columns to leave free at the end, and the checks below ask
        // for it on each line, not just on the last.
        std::size_t used, reserve;
    };
    std::string mixed;
    // Characters of one, two, three and four bytes are mixed, 23 bytes a round and 276 in all, so
    // the cuts between words meet sequences of different lengths.
    for (int i = 0; i < 12; ++i) mixed += "Отчёт 😀 €uro ";
    const Case cases[] = {
        {mixed, 9, 0},
        {mixed, 7, 1},                    // a file name in quotes: the closing quote follows
        {mixed, 30, 10},                  // room kept for what follows
        {std::string(40, '\x80'), 9, 0},  // not UTF-8: cut anyway, nothing lost
    };
    for (const Case& c : cases) {
        std::string encoded = EncodeWords(c.text, c.used, c.reserve);
        std::string decoded;
        std::vector<std::string> lines = SplitCrlf(encoded);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string word = lines[i];
            if (i > 0) {
                ASSERT_EQ(word.substr(0, 1), " ");  // folded with CRLF SP
                word.erase(0, 1);
            }
            ASSERT_LE(word.size(), 75u) << word;  // RFC 2047: an encoded word is at most 75
            // With 30 columns used and 10 reserved, the first word may have 36 characters: 24 of
            // base64, or 18 bytes. The lines after it start in column 1 and have room for 65.
            ASSERT_LE((i == 0 ? c.used : 1) + word.size() + c.reserve, 76u) << word;
            // This check must come before the next one, since `word.size() - 2` would wrap around
            // for a word of fewer than two characters.
            ASSERT_EQ(word.substr(0, 10), "=?UTF-8?B?");
            ASSERT_EQ(word.substr(word.size() - 2), "?=");
            std::string bytes = DecodeBase64(word.substr(10, word.size() - 12));
            // A run of bare continuation bytes has no character boundary to cut at, so that case
            // only has to come back complete.
            if (c.text[0] != '\x80') {
                EXPECT_TRUE(EndsOnCharacter(bytes)) << word;
            }
            // Words are decoded one by one and joined afterwards, because each has its own
            // padding. Decoding them as one text would carry leftover bits into the next word and
            // shift all that follows.
            decoded += bytes;
        }
        EXPECT_EQ(decoded, c.text);
    }
}

TEST(Rfc2231, ShortValuesGoOnOneLineWithEveryUnsafeByteEscaped) {
    struct Case {
        std::string value;
        std::string expected;
    };
    // A value that fits on one line has no number in its name, just "filename*=", then the charset
    // and an empty language between the two quotes. Escapes work on bytes, so one Cyrillic letter
    // takes six characters.
    const Case cases[] = {
        {"отчёт.pdf", "filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf"},
        // Blanks, quotes, "*", "'", "%" and the tspecials are not attribute characters.
        {"a b'c*d%e(f)g;h=\"i\".txt",
         "filename*=UTF-8''a%20b%27c%2Ad%25e%28f%29g%3Bh%3D%22i%22.txt"},
        {"A-z_0.9~!#$&+^`|", "filename*=UTF-8''A-z_0.9~!#$&+^`|"},
    };
    for (const Case& c : cases) EXPECT_EQ(Rfc2231Parameter("filename", c.value), c.expected);
}

TEST(Rfc2231, LongValuesAreNumberedContinuationsWithinTheLineLimit) {
    // Nothing to escape, a real name with both kinds, and a value where each byte needs an escape:
    // "%" itself becomes "%25", and 0xFF shows that bytes that are not UTF-8 pass through too.
    const std::string values[] = {
        std::string(200, 'a'),
        "Коммерческое предложение на поставку оборудования и запасных частей.docx",
        std::string(3, '%') + std::string(100, '\xFF'),
    };
    for (const std::string& value : values) {
        std::string parameter = Rfc2231Parameter("filename", value);
        // Each piece goes on a line of its own after a blank, and all but the last get ";".
        std::vector<std::string> lines = SplitCrlf(parameter);
        // The numbered prefix expected below exists only when there is more than one piece.
        ASSERT_GT(lines.size(), 1u);
        std::string encoded;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            if (i > 0) {
                ASSERT_EQ(line[0], ' ');
                line.erase(0, 1);
            }
            if (i + 1 < lines.size()) {
                ASSERT_EQ(line.back(), ';');
                line.pop_back();
            }
            // The blank and the ";" taken off above are counted again here, also for the last
            // piece, which has no ";".
            ASSERT_LE(1 + line.size() + 1, 76u) << line;
            // Only piece 0 names the charset: "filename*0*=UTF-8''" and then "filename*1*=".
            std::string prefix = "filename*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "");
            ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
            std::string piece = line.substr(prefix.size());
            // An escape is never cut between two continuations.
            std::size_t percent = piece.rfind('%');
            // Looking at the last "%" is enough, as a cut can only damage the escape at the end. A
            // piece ending in "%D" has its "%" two from the end, so `percent + 3` passes the size.
            if (percent != std::string::npos) {
                ASSERT_LE(percent + 3, piece.size()) << piece;
            }
            encoded += piece;
        }
        std::string decoded;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%') {
                decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                // Skips the two hex digits; the loop itself steps over the "%".
                i += 2;
            } else {
                decoded += encoded[i];
            }
        }
        EXPECT_EQ(decoded, value);
    }
}

// `piece` must be above 0, or the loop would not advance. `Finish` is part of the result: after
// "end " the encoder can't tell whether the blank closes a line until more bytes or the end
// arrive.
std::string QuotedPrintable(std::string_view bytes, std::size_t piece) {
    QuotedPrintableEncoder encoder;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += piece) encoder.Add(bytes.substr(i, piece), out);
    encoder.Finish(out);
    return out;
}

TEST(QuotedPrintable, EncodesAsRfc2045SaysWhateverThePieces) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // A line with a soft break has room for 75 characters and the "=". After 72 letters "=C3"
    // still fits, 72 + 3 = 75; after 74 it would reach 77, so the whole escape moves to the next
    // line.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"é", "=C3=A9"},
        // Blanks at a line's end are encoded, elsewhere they stay.
        {"trailing \r\nnext", "trailing=20\r\nnext"},
        {"tab\t\nx", "tab=09\r\nx"},
        {"end ", "end=20"},
        {"a \tb", "a \tb"},
        // LF, CR and CRLF all end a line with CRLF; CRLF is one line end, not two.
        {"a\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"\r\n\r\n", "\r\n\r\n"},
        // Soft breaks keep every line within 76, "=" included, and never cut an escape.
        {std::string(100, 'x'), std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
        {std::string(74, 'x') + "é", std::string(74, 'x') + "=\r\n=C3=A9"},
        {std::string(72, 'x') + "é", std::string(72, 'x') + "=C3=\r\n=A9"},
        {std::string(75, 'x') + "\r\n" + std::string(75, 'y'),
         std::string(75, 'x') + "\r\n" + std::string(75, 'y')},
        {std::string(74, 'x') + " \n", std::string(74, 'x') + "=\r\n=20\r\n"},
        {std::string("\x00\x7F", 2), "=00=7F"},
    };
    for (const Case& c : cases) {
        // The first size passes everything in one call and is never 0, even for empty input.
        // Pieces of 1 and 2 put call boundaries inside CRLF and inside UTF-8 characters: "a\r\nb"
        // arrives as "a\r" and "\nb".
        for (std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{2}})
            EXPECT_EQ(QuotedPrintable(c.bytes, piece), c.expected)
                << "\"" << c.bytes << "\" in pieces of " << piece;
    }
}

TEST(QuotedPrintable, LongTextKeepsEveryLineWithinTheLimit) {
    std::string page;
    // A line end comes after every seventh entry, so the lines between are far longer than 76 once
    // encoded. The last entry, 299, ends in a blank that `Finish` has to deal with.
    for (int i = 0; i < 300; ++i)
        page += "Строка <b>номер</b> " + std::to_string(i) + (i % 7 ? " " : "\n");
    std::string encoded = QuotedPrintable(page, 4096);
    for (const std::string& line : SplitCrlf(encoded)) {
        ASSERT_LE(line.size(), 76u) << line;
        if (!line.empty()) {
            ASSERT_NE(line.back(), ' ') << line;
        }
    }
}

// `End` hands back the closing bytes instead of writing them to `out`: ".\r\n" after a complete
// line, "\r\n.\r\n" when the last line is still open.
std::string Stuffed(std::string_view bytes, std::size_t piece) {
    DotStuffer stuffer;
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += piece) stuffer.Add(bytes.substr(i, piece), out);
    return out.append(stuffer.End());
}

// The start of the data counts as the start of a line, so a first "." is doubled too. In pieces of
// one byte the CR, the LF and the dot come in three calls, so the stuffer has to remember where it
// is in the line.
TEST(DotStuffing, ALineThatStartsWithADotGetsASecondOne) {
    struct Case {
        std::string data;
        std::string expected;
    };
    const Case cases[] = {
        {"", ".\r\n"},
        {"a\r\n", "a\r\n.\r\n"},
        {"a", "a\r\n.\r\n"},  // the end goes on a line of its own
        {".", "..\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {"a.b\r\n.c\r\n..d\r\n", "a.b\r\n..c\r\n...d\r\n.\r\n"},
        {"x\r\n.\r\ny\r\n", "x\r\n..\r\ny\r\n.\r\n"},  // what would end the data early
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {c.data.size() + 1, std::size_t{1}, std::size_t{2}})
            EXPECT_EQ(Stuffed(c.data, piece), c.expected) << "in pieces of " << piece;
    }
}

TEST(ReplyReader, ReadsWholeRepliesAndRefusesWhatIsNotSmtp) {
    ReplyReader reader;
    // Ends in the middle of the third line, as a read from a socket may.
    reader.Feed("250-mail.example\r\n250-SIZE 1000\r\n250 ");
    // Not cleared between the two calls of `Take`. It matches `Lines` in the end only because
    // lines already handed out before `NeedMore` are not handed out again.
    std::vector<std::string> seen;
    EXPECT_EQ(reader.Take([&](std::string_view line) { seen.emplace_back(line); }),
              ReplyReader::Status::NeedMore);  // the last line has no end
    // Completes the open line and brings two more replies along. Each `Take` gives back one reply
    // and leaves the rest for the next call; "354" also shows that a bare LF ends a line.
    reader.Feed("8BITMIME\r\n354\n221 bye\r\n");
    ASSERT_EQ(reader.Take([&](std::string_view line) { seen.emplace_back(line); }),
              ReplyReader::Status::Complete);
    EXPECT_EQ(reader.Code(), 250);
    EXPECT_EQ(reader.Lines(),
              (std::vector<std::string>{"250-mail.example", "250-SIZE 1000", "250 8BITMIME"}));
    EXPECT_EQ(seen, reader.Lines());
    ASSERT_EQ(reader.Take(), ReplyReader::Status::Complete);  // a bare code ends a reply too
    EXPECT_EQ(reader.Lines(), std::vector<std::string>{"354"});
    ASSERT_EQ(reader.Take(), ReplyReader::Status::Complete);
    EXPECT_EQ(reader.Code(), 221);
    EXPECT_EQ(reader.Take(), ReplyReader::Status::NeedMore);

    // Lines that carry no code never end a reply: "25 x", "2500", "abc".
    for (std::string_view line : {"25 x", "2500", "abc", "", "250x"})
        EXPECT_EQ(FinalReplyCode(line), 0) << line;
    // Three digits and a blank make a final line, and the result is the code as a number.
    EXPECT_EQ(FinalReplyCode("550 no"), 550);

    ReplyReader many;
    std::string lines;
    // `<=` makes one continuation line more than the limit. The final line is there as well, so
    // the refusal comes from the count and not from a missing end.
    for (std::size_t i = 0; i <= kMaxReplyLines; ++i) lines += "250-x\r\n";
    many.Feed(lines + "250 end\r\n");
    EXPECT_EQ(many.Take(), ReplyReader::Status::TooLong);

    ReplyReader endless;
    // Exactly the limit without a line end is still waiting for more. One byte beyond it is
    // refused at once, so a server that never ends its line can't keep the reader waiting.
    endless.Feed(std::string(kMaxReplyLine, 'x'));
    EXPECT_EQ(endless.Take(), ReplyReader::Status::NeedMore);
    endless.Feed("x");
    EXPECT_EQ(endless.Take(), ReplyReader::Status::TooLong);
}

TEST(ReplyReader, EhloOffersAreReadCaseBlind) {
    // The first line is the server's greeting and offers nothing, and the bare "250-" adds nothing
    // either. Mechanisms come out in capitals, while the summary keeps the server's own spelling.
    ServerOffer offer =
        ReadEhloReply({"250-mail.example greets you", "250-auth login Plain", "250-SIZE 35882577",
                       "250-STARTTLS", "250-", "250 SmtpUtf8"});
    EXPECT_EQ(offer.mechanisms, (std::vector<std::string>{"LOGIN", "PLAIN"}));
    EXPECT_TRUE(offer.auth && offer.starttls && offer.smtpUtf8 && offer.size);
    EXPECT_EQ(offer.sizeLimit, 35882577u);
    EXPECT_EQ(offer.summary, "auth login Plain, SIZE 35882577, STARTTLS, SmtpUtf8");

    // SIZE without a number still counts as offered; the limit is then 0.
    ServerOffer bare = ReadEhloReply({"250-host", "250 SIZE"});
    EXPECT_TRUE(bare.size);
    EXPECT_EQ(bare.sizeLimit, 0u);
    EXPECT_FALSE(bare.auth || bare.starttls || bare.smtpUtf8);
    EXPECT_EQ(ReadEhloReply({"250 host"}).summary, "");
}

}  // namespace
}  // namespace varnolt::sender
