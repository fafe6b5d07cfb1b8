/*
 * Reads stored mail from a path and hands the messages to a visitor one at a time. ReadMailSource
 * works out whether the path is a Maildir, another folder or a single file. ReadMessageFile then
 * looks at the first bytes of a file and either passes its whole text on or sends it through
 * ReadMbox. ReadMbox and SplitMbox share MboxSplitter, so both cut messages by the same rules. A
 * file that cannot be opened or read adds a line to the result's errors, and the files after it
 * are still read.
 */
#include "mailing/mail_sources.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/file_utils.h"

namespace varnolt {

namespace {

namespace fs = std::filesystem;

std::string NotFound(const std::string& path) {
    return "Файл '" + path + "' не найден!";
}

std::string Unreadable(const std::string& path) {
    return "Файл '" + path + "' не удалось прочитать!";
}

std::string UnreadableFolder(const std::string& path) {
    return "Папку '" + path + "' не удалось прочитать!";
}

// Without the blank-line condition a body line such as "From here on" in the middle of a paragraph
// would split its message in two.
bool IsSeparator(std::string_view line, bool afterBlank) {
    return afterBlank && line.starts_with("From ");
}

// Collects the messages of an mbox line by line.
class MboxSplitter {
public:
    explicit MboxSplitter(std::function<void(std::string&&)> emit) : emit_(std::move(emit)) {}

    // One line without its LF.
    void Feed(std::string_view line) {
        std::string_view bare = line;
        // The CR is dropped for the tests only: `line` keeps it, so a message with CR LF line ends
        // is collected unchanged.
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (IsSeparator(bare, afterBlank_)) {
            Flush();
            started_ = true;
            afterBlank_ = false;
            return;
        }
        afterBlank_ = bare.empty();
        if (!started_) return;  // text before the first separator belongs to no message
        // mboxrd: ">From " and ">>From " lost one ">" when they were stored.
        std::size_t quotes = 0;
        while (quotes < line.size() && line[quotes] == '>') ++quotes;
        // One mark comes off, so ">>From x" becomes ">From x". "> From x" stays as it is, because
        // a blank follows its mark.
        if (quotes > 0 && line.substr(quotes).starts_with("From ")) line.remove_prefix(1);
        if (current_.size() + line.size() < kMaxMessageBytes) {
            current_.append(line);
            current_.push_back('\n');
        } else {
            // One line that does not fit marks the whole message. Shorter lines may still be
            // appended after it, but Flush then drops the message, so none is handed on with a
            // gap.
            tooLarge_ = true;
        }
    }

    // Runs at each separator and once more from the caller at the end of input, since no separator
    // follows the last message. At the first separator started_ is still false and nothing is
    // emitted.
    void Flush() {
        if (started_ && !tooLarge_) emit_(std::move(current_));
        // The string may have been moved from; clear() brings it back to a known empty state for
        // the next message.
        current_.clear();
        tooLarge_ = false;
    }

private:
    std::function<void(std::string&&)> emit_;
    std::string current_;
    bool started_ = false;
    // Starts true so that a separator on the very first line is accepted with no blank line before
    // it.
    bool afterBlank_ = true;
    bool tooLarge_ = false;
};

void ReadMbox(const std::string& path, const MessageVisitor& each, MailSourceResult& result) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.errors.push_back(Unreadable(path));
        return;
    }
    int number = 0;
    MboxSplitter splitter([&](std::string&& message) {
        // Counts the messages handed on, so one dropped for its size takes no number.
        ++number;
        ++result.messages;
        // The visitor gets a view of the splitter's buffer, which is cleared after the call; a
        // visitor that keeps the text must copy it.
        each(message, path + "#" + std::to_string(number));
    });
    std::string line;
    while (std::getline(in, line)) splitter.Feed(line);
    // getline stops in the same way at the end of the file and on an error; bad() tells the two
    // apart.
    if (in.bad()) result.errors.push_back(Unreadable(path));
    splitter.Flush();
}

void ReadMessageFile(const std::string& path, const MessageVisitor& each,
                     MailSourceResult& result) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        result.errors.push_back(Unreadable(path));
        return;
    }
    if (size > kMaxMessageBytes) return;
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            result.errors.push_back(Unreadable(path));
            return;
        }
        std::string start(64, '\0');
        probe.read(start.data(), static_cast<std::streamsize>(start.size()));
        start.resize(static_cast<std::size_t>(probe.gcount()));
        if (LooksLikeMbox(start)) {
            ReadMbox(path, each, result);
            return;
        }
    }
    std::string text;
    if (!ReadFileText(path, text)) {
        result.errors.push_back(Unreadable(path));
        return;
    }
    ++result.messages;
    each(text, path);
}

// The regular, visible files of a folder in name order.
std::vector<std::string> FilesIn(const std::string& folder, MailSourceResult& result) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        result.errors.push_back(UnreadableFolder(folder));
        return files;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            result.errors.push_back(UnreadableFolder(folder));
            break;
        }
        const std::string name = it->path().filename().string();
        // Kept apart from `ec`, so that an entry whose type cannot be found out is passed over
        // without looking like a failure of the folder.
        std::error_code typeError;
        if (name.starts_with(".") || !it->is_regular_file(typeError)) continue;
        files.push_back(it->path().string());
    }
    // The directory iterator promises no order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool LooksLikeMbox(std::string_view start) {
    return start.starts_with("From ");
}

std::vector<std::string> SplitMbox(std::string_view text) {
    std::vector<std::string> messages;
    MboxSplitter splitter([&](std::string&& message) { messages.push_back(std::move(message)); });
    std::size_t pos = 0;
    while (pos < text.size()) {
        // For "a\nb" the first round feeds "a" and moves to 2. The second finds no LF, so the end
        // is 3: it feeds "b" and moves to 4, which ends the loop.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        splitter.Feed(text.substr(pos, end - pos));
        pos = end + 1;
    }
    splitter.Flush();
    return messages;
}

MailSourceResult ReadMailSource(const std::string& path, const MessageVisitor& each) {
    MailSourceResult result;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        result.errors.push_back(ec && ec != std::errc::no_such_file_or_directory ? Unreadable(path)
                                                                                 : NotFound(path));
        return result;
    }
    if (fs::is_directory(status)) {
        // A Maildir keeps its messages in new/ and cur/ (tmp/ holds unfinished ones).
        const bool maildir =
            fs::is_directory(path + "/cur", ec) || fs::is_directory(path + "/new", ec);
        std::vector<std::string> folders;
        if (maildir) {
            for (const char* sub : {"/new", "/cur"}) {
                if (fs::is_directory(path + sub, ec)) folders.push_back(path + sub);
            }
        } else {
            folders.push_back(path);
        }
        for (const std::string& folder : folders) {
            for (const std::string& file : FilesIn(folder, result))
                ReadMessageFile(file, each, result);
        }
        return result;
    }
    ReadMessageFile(path, each, result);
    return result;
}

}  // namespace varnolt
