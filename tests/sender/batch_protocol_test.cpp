// The batch's frames as the sending run reads them: any log text, fed in any pieces,
// comes back exactly; a frame cut short gives no result; anything else is no frame.
#include "sender/batch_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnolt::sender {
namespace {

// One recipient and the log text its frame must carry; both have to come back byte for byte.
struct Sample {
    std::string recipient, log;
};

// The other entries cover an empty recipient, a recipient with a comma and a blank, a log without
// a final line end, an empty log, and a recipient that itself reads like a frame header. The last
// recipient starts with a literal backslash and the letters xFF, not with the byte 0xFF.
const std::vector<Sample> kSamples = {
    {"a@example.test",
     "Ok: 250 2.0.0 OK queued as 1\n2024-05-01 10:00:00.000 Result: message accepted\n"},
    // A log that looks like frames must stay a log.
    {"b@example.test",
     "Error: permanent: RCPT TO <b@example.test> refused: 550\nRESULT x@example.test 3\nabc\n"
     "RESULT  0\n"},
    {"", "Error: permanent: no recipient on the line\n"},
    {"d@example.test, e@example.test", "Ok: 250 queued\nno line end at the end"},
    {"RESULT 7 8", ""},
    {"\\xFF@x", "Error: temporary: stopped by SIGTERM at RSET\n"},
};

// The frames are joined with nothing between them, so the reader has to find each boundary from
// the frames alone.
std::string AllFrames() {
    std::string stream;
    for (const auto& sample : kSamples) stream += FormatBatchFrame(sample.recipient, sample.log);
    return stream;
}

TEST(BatchProtocol, ReadsBackWhatWasWrittenInAnyPieces) {
    const std::string stream = AllFrames();
    // The whole stream at once, then one byte at a time so that a split falls at every position,
    // then two sizes that cut headers and logs at varying places.
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(piece);
        BatchResultReader reader;
        std::vector<BatchResult> results;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.Feed(std::string_view(stream).substr(at, piece));
            // Drained after every piece, because one piece may complete no frame or several: the
            // first pass feeds all six at once.
            for (BatchResult result; reader.Next(result);) results.push_back(result);
        }
        EXPECT_EQ(reader.Error(), "");
        // Nothing may be left over once the last frame is taken, even though two samples have logs
        // that do not end in a line break.
        EXPECT_EQ(reader.Pending(), "");
        ASSERT_EQ(results.size(), kSamples.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].recipient, kSamples[i].recipient);
            EXPECT_EQ(results[i].log, kSamples[i].log);
        }
    }
}

TEST(BatchProtocol, TellsTheOutcome) {
    BatchResult ok{"a", "Ok: 250 queued\nsteps\n"};
    BatchResult temporary{"a", "Error: temporary: 451 later\nsteps\n"};
    BatchResult permanent{"a", "Error: permanent: 550 no\n"};
    BatchResult oddlyOk{"a", "steps\nOk: 250\n"};
    EXPECT_TRUE(ok.Accepted());
    EXPECT_EQ(ok.Outcome(), "Ok: 250 queued");
    EXPECT_FALSE(temporary.Accepted());
    // A temporary error is recognised by both answers being false: neither accepted nor permanent.
    EXPECT_FALSE(temporary.Permanent());
    EXPECT_EQ(temporary.Outcome(), "Error: temporary: 451 later");
    EXPECT_TRUE(permanent.Permanent());
    EXPECT_FALSE(permanent.Accepted());
    EXPECT_FALSE(oddlyOk.Accepted()) << "only the first line is the outcome";
}

// A sender killed in the middle of a frame: the recipients before it are answered, that
// one is not, and the reader says so.
TEST(BatchProtocol, AFrameCutShortGivesNoResult) {
    const std::string first = FormatBatchFrame(kSamples[0].recipient, kSamples[0].log);
    // This sample's log holds lines that look like frames, so many of the cuts below fall right
    // after such a line, and none of them may be taken for a result.
    const std::string second = FormatBatchFrame(kSamples[1].recipient, kSamples[1].log);
    // Starts at 1 and stops before the full size: a cut of 0 would leave nothing pending, and the
    // full size would complete the frame.
    for (std::size_t cut = 1; cut < second.size(); ++cut) {
        SCOPED_TRACE(cut);
        BatchResultReader reader;
        reader.Feed(first + second.substr(0, cut));
        BatchResult result;
        ASSERT_TRUE(reader.Next(result));
        EXPECT_EQ(result.recipient, kSamples[0].recipient);
        EXPECT_FALSE(reader.Next(result));
        // The unfinished bytes are handed back unchanged, header included, while the error stays
        // empty: a short frame is incomplete, not malformed.
        EXPECT_EQ(reader.Pending(), second.substr(0, cut));
        EXPECT_EQ(reader.Error(), "");
    }
}

TEST(BatchProtocol, AnythingElseIsNoFrame) {
    const std::string good = FormatBatchFrame("a@example.test", "Ok: 250\n");
    // Among these are a header with one field instead of two, a length with a trailing letter, a
    // negative one, one too big for 64 bits, a body one byte over the limit and a header longer
    // than allowed. The keyword must be in capitals.
    for (const std::string& bad :
         {std::string("2024-05-01 log line\n"), std::string("RESULT a@example.test\n"),
          std::string("RESULT 12\nOk: 250 12345\n"), std::string("RESULT a@example.test 1x\nO"),
          std::string("RESULT a@example.test -1\n"), std::string("result a@example.test 1\nO"),
          std::string("RESULT a@example.test 99999999999999999999999\n"),
          "RESULT a " + std::to_string(kBatchMaxBody + 1) + "\n",
          "RESULT " + std::string(kBatchMaxHeader + 10, 'a')}) {
        SCOPED_TRACE(bad.substr(0, 60));
        BatchResultReader reader;
        // A good frame stands on both sides: the one before must still be delivered, the one after
        // must not.
        reader.Feed(good + bad + good);
        BatchResult result;
        ASSERT_TRUE(reader.Next(result));
        EXPECT_FALSE(reader.Next(result));
        EXPECT_NE(reader.Error(), "");
        EXPECT_FALSE(reader.Next(result)) << "nothing is read after a broken frame";
    }
}

}  // namespace
}  // namespace varnolt::sender

namespace varnolt::sender {
namespace {

// A recipient's own message goes as a record that any bytes survive; one with nothing of
// its own stays the plain line older senders read.
TEST(BatchRecipientRecord, RoundTripsAnyValues) {
    BatchRecipient plain;
    plain.to = "a@example.test";
    EXPECT_EQ(FormatBatchRecipient(plain), "a@example.test\n");

    BatchRecipient full;
    full.to = "b@example.test, c@example.test";
    full.name = "Петрова, Анна";
    full.subject = "Здравствуйте!\nPERSONAL 3\nto 1\n";
    // The explicit length keeps the zero byte in the middle from ending the string. The visible
    // text is 3 + 4 + 4 + 2 + 1 + 3 = 17 bytes; the 18th is the literal's own terminator, so the
    // page also ends in a zero byte. The four high bytes are not valid UTF-8.
    full.page = std::string("<p>\xC0\xED\xED\xE0</p>\r\n\0end", 18);
    full.attachments = {{"/tmp/счёт 1.pdf", "schet 1.pdf"}, {"rel/x\ny.pdf", ""}};
    full.subject->push_back('\0');
    std::string text = FormatBatchRecipient(full);
    std::size_t end = text.find('\n');
    std::string error;
    std::optional<std::size_t> length = BatchRecordLength(text.substr(0, end), error);
    ASSERT_TRUE(length);
    EXPECT_EQ(error, "");
    // The length counts the bytes after the header's line end, up to and including the record's
    // last line end.
    ASSERT_EQ(*length, text.size() - end - 1);
    BatchRecipient back;
    // An empty string from the parser means success; otherwise it is the error text.
    ASSERT_EQ(ParseBatchRecipient(std::string_view(text).substr(end + 1), back), "");
    EXPECT_EQ(back.to, full.to);
    EXPECT_EQ(back.name, full.name);
    EXPECT_EQ(back.subject, full.subject);
    EXPECT_EQ(back.page, full.page);
    ASSERT_EQ(back.attachments.size(), 2u);
    EXPECT_EQ(back.attachments[0].path, full.attachments[0].path);
    EXPECT_EQ(back.attachments[0].name, "schet 1.pdf");
    EXPECT_EQ(back.attachments[1].path, full.attachments[1].path);
    EXPECT_EQ(back.attachments[1].name, "");

    BatchRecipient nameOnly;
    nameOnly.to = "d@example.test";
    nameOnly.name = "Анна";
    // Lengths are in bytes and leave out the line end after each value: "to 14" and its line end
    // take 6, the address 15, "name 8" 7, and four Cyrillic letters of two bytes each 9, which
    // makes 37.
    EXPECT_EQ(FormatBatchRecipient(nameOnly), "PERSONAL 37\nto 14\nd@example.test\nname 8\nАнна\n");
}

TEST(BatchRecipientRecord, HeaderLinesAndBrokenRecords) {
    // Two separate answers are checked: whether the line announces a record at all, and whether
    // its length can be used. A bad length still counts as a record, with length 0 and an error,
    // so it is not mistaken for a plain address.
    struct HeaderCase {
        std::string line;
        bool record;
        std::size_t length;
        std::string error;
    };
    // Ten nines are refused as a number, while nine nines are read and then refused as too long,
    // with the value still returned. A carriage return at the end is ignored.
    const std::vector<HeaderCase> headers = {
        {"a@example.test", false, 0, ""},
        {"PERSONAL", false, 0, ""},  // no blank: an (invalid) address, not a record
        {"PERSONAL 12", true, 12, ""},
        {"PERSONAL 12\r", true, 12, ""},
        {"PERSONAL ", true, 0, "bad recipient record length"},
        {"PERSONAL -1", true, 0, "bad recipient record length"},
        {"PERSONAL 1x", true, 0, "bad recipient record length"},
        {"PERSONAL 9999999999", true, 0, "bad recipient record length"},
        {"PERSONAL 999999999", true, 999999999, "recipient record too long"},
    };
    for (const auto& c : headers) {
        SCOPED_TRACE(c.line);
        std::string error;
        std::optional<std::size_t> length = BatchRecordLength(c.line, error);
        EXPECT_EQ(length.has_value(), c.record);
        if (length) {
            EXPECT_EQ(*length, c.length);
        }
        EXPECT_EQ(error, c.error);
    }

    // Each body is paired with its exact error. "to 20" promises more than the 14 bytes that
    // follow; "to 3" takes in "a", a line break and "b"; "to 1" before "ab" finds a letter where
    // the value's line end must be. A second "to" is refused just like an unknown item.
    const std::vector<std::pair<std::string, std::string>> records = {
        {"", "no recipient in the record"},
        {"name 8\nАнна\n", "no recipient in the record"},
        {"to 14\na@example.test\nto 1\nb\n", "unexpected item \"to\" in the recipient record"},
        {"to 20\na@example.test", "recipient record cut short"},
        {"to 14 a@example.test", "broken recipient record"},
        {"to x\na", "broken recipient record"},
        {"to 3\na\nb\n", "a line break in the recipient"},
        {"to 1\nab\n", "broken recipient record"},
        {"to 1\na\nas 1\nx\n", "unexpected item \"as\" in the recipient record"},
        {"to 1\na\nsecret 1\nx\n", "unexpected item \"secret\" in the recipient record"},
    };
    for (const auto& [record, error] : records) {
        SCOPED_TRACE(record);
        BatchRecipient out;
        EXPECT_EQ(ParseBatchRecipient(record, out), error);
    }
}

}  // namespace
}  // namespace varnolt::sender
