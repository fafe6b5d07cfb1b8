/*
 * Sorts the arguments after the program path into a finished service command or the run's ordinary
 * parameters. ProcessServiceCommandLine clears the shared state, answers --help and --version,
 * then either loads an @ list file or lets RunKeyword try the first argument. What is left lands
 * in ParameterList() and goes through the templates, and last comes the check of the registered
 * class. Keyword actions report 0 or 255, which finish copies into both the result and
 * Program().ExitCode. Start-up has to fill Program() first, because names, version and paths are
 * read from it.
 */
#include "app/service_command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string_view>

#include "app/console_bounces.h"
#include "app/console_send.h"
#include "desktop/app_class.h"
#include "desktop/process_runner.h"
#include "desktop/shortcuts.h"
#include "platform/registry_hive.h"
#include "platform/user_paths.h"
#include "support/error_latch.h"
#include "support/program.h"
#include "support/templates.h"

namespace varnolt {

namespace {

// An exit status keeps eight bits, so 255 is the largest value a calling script gets back
// unchanged.
constexpr int kSuccess = 0;
constexpr int kFailure = 255;

// Forwards to the real operator, which is asked for only when the first box or dialog is
// about to be shown.
class LazyOperator final : public Operator {
public:
    // Holds a reference, not a copy: the source passed in has to outlive this object.
    // ProcessServiceCommandLine meets this, since its own caller keeps the source alive for the
    // whole call.
    explicit LazyOperator(const OperatorSource& source) : source_(source) {}

    bool ShowMessageBox(MessageKind kind, const std::string& text) override {
        return Target().ShowMessageBox(kind, text);
    }
    QuestionAnswer AskQuestion(bool withCancel, const std::string& text) override {
        return Target().AskQuestion(withCancel, text);
    }
    std::string ChooseFile(const std::string& title, const std::string& filter,
                           const std::string& initialName, int filterIndex) override {
        return Target().ChooseFile(title, filter, initialName, filterIndex);
    }
    std::string ChooseSaveFile(const std::string& title, const std::string& filter,
                               const std::string& initialName, int filterIndex) override {
        return Target().ChooseSaveFile(title, filter, initialName, filterIndex);
    }
    std::string EnterValue(const std::string& caption, int maxLength,
                           const std::string& initialText) override {
        return Target().EnterValue(caption, maxLength, initialText);
    }
    std::string EnterPassword(const std::string& caption) override {
        return Target().EnterPassword(caption);
    }
    int ChooseFromList(const std::string& caption, const TextArray& lines,
                       const std::string& preselect) override {
        return Target().ChooseFromList(caption, lines, preselect);
    }
    std::string EnterPath(const std::string& caption, const std::string& initialText) override {
        return Target().EnterPath(caption, initialText);
    }
    bool ReportProgress(ProgressStep step, int value, const std::string& text) override {
        return Target().ReportProgress(step, value, text);
    }
    void ShowWaitWindow(const TextArray& lines, const std::string& buttonCaption) override {
        Target().ShowWaitWindow(lines, buttonCaption);
    }
    void HideWaitWindow() override { Target().HideWaitWindow(); }
    bool ShowText(const std::string& caption, const TextArray& lines, bool largeFont) override {
        return Target().ShowText(caption, lines, largeFont);
    }
    std::string ClipboardText() override { return Target().ClipboardText(); }
    void ProcessPendingEvents() override { Target().ProcessPendingEvents(); }
    bool StopRequested() override { return Target().StopRequested(); }

private:
    // The first call settles which operator is used and keeps its address, so later boxes go to
    // the same object without asking the source again. An empty std::function would throw when
    // called, hence the test before it. The operator is borrowed and is not deleted here.
    Operator& Target() {
        if (op_ == nullptr) op_ = source_ ? &source_() : &NullOperator();
        return *op_;
    }

    const OperatorSource& source_;
    Operator* op_ = nullptr;
};

// Works byte by byte and independently of the locale, so "showMessage" becomes "SHOWMESSAGE" while
// the bytes of Cyrillic UTF-8 text pass through unchanged.
std::string AsciiUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

// The program file as a full path. A path without a folder was found through PATH, so
// the current folder says nothing about it: the running executable does.
std::string AbsoluteProgramPath() {
    const std::string& path = Program().ProgramPath;
    if (path.empty()) return {};
    if (path.find('/') == std::string::npos) {
        // If the executable's own path can't be had, the bare name falls through and is resolved
        // against the current folder after all.
        if (std::string own = OwnExecutablePath(); !own.empty()) return own;
    }
    // The error_code form reports a failure here instead of throwing; the path is then returned as
    // it was given. lexically_normal only edits the text, so "/opt/app/../bin/x" becomes
    // "/opt/bin/x" without a look at the disk.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string ProgramFileName() {
    const std::string& path = Program().ProgramPath;
    // For "/usr/bin/varnolt" the last slash is at 8 and the name starts at 9. Without a slash,
    // npos + 1 wraps round to 0 and the whole path is the name.
    return path.substr(path.find_last_of('/') + 1);
}

// Arguments from index `first` (0-based) to the end, joined by single blanks.
std::string JoinFrom(const TextArray& arguments, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        // The blank goes before each argument but the first, so none trails. For createIcon My
        // Mail, starting at 1, the result is "My Mail"; a start past the end gives an empty
        // string.
        if (i > first) joined.push_back(' ');
        joined += arguments[i];
    }
    return joined;
}

// The process runs as this user in every respect: another user's process is never ours to
// end, even when this program runs with the rights to do so.
bool OwnedByThisUser(int pid) {
    // Reads the process's status text from /proc. A file that can't be opened, a missing Uid line
    // or an empty one all answer false, so a process whose owner is unknown is left running.
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string status;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt read before it delivers anything; that is no end of file, so the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        status.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory used: reading stops once the text has passed 64 KiB, at most one
        // buffer beyond it.
        if (status.size() > 64 * 1024) break;
    }
    ::close(fd);
    // The newline in the pattern ties the match to the start of a line. The pattern is 5
    // characters long, so the ids begin at at + 5. With at = 0 and four tab-led ids of 1000, the
    // next newline is at 25 and the view holds 25 - 0 - 5 = 20 characters.
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos) return false;
    const std::string_view line =
        std::string_view(status).substr(at + 5, status.find('\n', at + 1) - at - 5);
    // Real, effective, saved and file-system ids.
    const TextArray ids = [&] {
        TextArray words;
        std::string word;
        for (const char c : line) {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it must be cleared before the
                // next id is collected. The empty test above keeps runs of tabs or blanks from
                // adding empty words.
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        if (!word.empty()) words.push_back(std::move(word));
        return words;
    }();
    // Without this test the loop below would have nothing to reject and would answer true for a
    // line without ids.
    if (ids.empty()) return false;
    // getuid gives the real user id, which stays the starting user's even when the program runs
    // with another effective id. All ids on the line must equal it: a process showing 1000 0 0 0
    // is refused for user 1000.
    const std::string self = std::to_string(::getuid());
    for (const auto& id : ids) {
        if (id != self) return false;
    }
    return true;
}

// Ends every process of this executable name in list order, stopping at the first that
// cannot be ended (the program itself among them). 0 when the last attempt succeeded.
int KillProcessesNamed(std::string_view fileName) {
    const std::string wanted = UpperText(fileName);
    // Starts as a failure, so a name that matches no process ends with 255.
    int result = kFailure;
    for (const auto& line : ListProcesses(false)) {
        // Field 1 of a tab-separated line is the executable name and field 2 its process id. Both
        // names go through UpperText, so the comparison doesn't depend on how the letters were
        // typed.
        if (UpperText(ExtractTokenView(line, 1, "\t")) != wanted) continue;
        const int pid = TextToInt(ExtractTokenView(line, 2, "\t"));
        // The owner is tested first, so TerminateProcessById isn't reached for a foreign process.
        // The return abandons the rest of the list: with three matches and a failure at the
        // second, the first stays ended, the third is not tried and the code is 255.
        if (!OwnedByThisUser(pid) || !TerminateProcessById(pid)) return kFailure;
        result = kSuccess;
    }
    return result;
}

// Element 0 is the keyword itself, and each later argument becomes a line of its own: showMessage
// "a b" c shows two lines. With no text it fails before any operator is asked for.
int ShowLines(Operator& op, MessageKind kind, const TextArray& arguments) {
    if (arguments.size() < 2) return kFailure;
    const TextArray lines(arguments.begin() + 1, arguments.end());
    return ShowMessageLines(op, kind, lines, false) ? kSuccess : kFailure;
}

// An empty GUID fails before either class function is called. The program path is worked out only
// for registering; removal needs just the GUID.
int RegisterClass(bool unregister) {
    const std::string& guid = ApplicationGuid();
    if (guid.empty()) return kFailure;
    const std::int32_t result =
        unregister ? UnregisterAppClass(guid) : RegisterAppClass(guid, AbsoluteProgramPath());
    return result == kResultOk ? kSuccess : kFailure;
}

// The keyword's action and exit code; nothing when argument 1 is no keyword.
std::optional<int> RunKeyword(const TextArray& arguments, Operator& op) {
    // at(0) throws on an empty list, so callers must pass at least one argument. The keyword takes
    // index 0, which makes argument(1) the first word after it.
    const std::string keyword = AsciiUpper(arguments.at(0));
    // Reads a left-out argument as empty, so the branches below can name any position without
    // checking the count.
    auto argument = [&](std::size_t n) -> std::string {
        return n < arguments.size() ? arguments[n] : std::string();
    };
    auto code = [](bool ok) { return ok ? kSuccess : kFailure; };

    if (keyword == "CREATEICON") {
        const std::string program = AbsoluteProgramPath();
        // Words after the keyword are joined, so a name with blanks needs no quotes; with none
        // given, the icon is named after the program file.
        const std::string name = arguments.size() > 1 ? JoinFrom(arguments, 1) : ProgramFileName();
        // Keeps the closing slash: "/opt/v/varnolt" has its last slash at 6, and the first 7
        // characters are "/opt/v/".
        const std::string folder = program.substr(0, program.find_last_of('/') + 1);
        return code(CreateDesktopShortcut(program, name, folder, "", ""));
    }
    if (keyword == "CREATEDESKTOPICON") {
        // An omitted or empty fourth argument makes the icon's name serve as its description.
        const std::string description = argument(4).empty() ? argument(2) : argument(4);
        return code(
            CreateDesktopShortcut(argument(1), argument(2), argument(3), description, argument(5)));
    }
    // This one finds shortcuts by the file they start, while DELETEICON below goes by the icon's
    // name, taken from argument 1 alone.
    if (keyword == "DELETEDESKTOPICON")
        return code(DeleteShortcutsToTarget(kFolderDesktop, argument(1)));
    if (keyword == "DELETEICON") return code(DeleteDesktopShortcut(argument(1)));
    if (keyword == "HELP") {
        return code(ShowMessageLines(op, MessageKind::Information, ServiceHelpLines(), false));
    }
    if (keyword == "CREATESTARTUP") {
        // Each start parameter stays one argument, also one that holds a blank.
        const TextArray parameters(arguments.begin() + 1, arguments.end());
        return code(CreateStartupShortcut(AbsoluteProgramPath(), JoinCommandArguments(parameters)));
    }
    // Passes the same AbsoluteProgramPath() that CREATESTARTUP uses as the target. Change one and
    // the other must follow, or the entry won't be matched.
    if (keyword == "DELETESTARTUP") {
        return code(DeleteShortcutsToTarget(kFolderStartup, AbsoluteProgramPath()));
    }
    if (keyword == "SHUTDOWN") return code(CloseAppWindow(argument(1)));
    // Already yields an exit code, so it must not go through code(), which would turn 255 into
    // success.
    if (keyword == "KILLPROCESS") return KillProcessesNamed(argument(1));
    // Blocks until the wait is over and then reports 0, so a script can put its next step straight
    // after this command.
    if (keyword == "PAUSE") {
        WaitWhileAppWindowExists(argument(1));
        return kSuccess;
    }
    if (keyword == "SHOWMESSAGE") return ShowLines(op, MessageKind::Information, arguments);
    if (keyword == "SHOWERROR") return ShowLines(op, MessageKind::Error, arguments);
    if (keyword == "SHOWVERSION") {
        return code(op.ShowMessageBox(MessageKind::Information,
                                      "Версия программы: " + Program().ProgramVersion));
    }
    if (keyword == "ENDSETUP") {
        return code(op.ShowMessageBox(MessageKind::Information, "Инсталляция завершена."));
    }
    if (keyword == "REGISTRY") return RegisterClass(false);
    if (keyword == "UNREGISTRY") return RegisterClass(true);
    // Distinct from both exit codes: it tells the caller to treat the arguments as ordinary
    // parameters instead of ending the process.
    return std::nullopt;
}

// The class of the program is registered for this very program file.
bool InstallationRegistered(const std::string& guid) {
    const std::string key = "CLSID\\" + guid;
    if (!RegistryKeyExists(RegistryRoot::ClassesRoot, key)) return false;
    const Variant value =
        ReadRegistryValue(RegistryRoot::ClassesRoot, key + "\\InprocServer32", "");
    // get_if gives null when the value holds another type, so anything but a string counts as not
    // registered, as do an empty text and one of more than 255 characters.
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr || text->empty() || Utf8Length(*text) > 255) return false;
    return UpperText(*text) == UpperText(AbsoluteProgramPath());
}

}  // namespace

// One list for the whole program, created at the first call. Callers get a reference, so a change
// made through it is seen everywhere.
TextArray& ParameterList() {
    static TextArray list;
    return list;
}

// Also shared and writable; a GUID has to be stored before ProcessServiceCommandLine runs to have
// any effect on the installation check.
std::string& ApplicationGuid() {
    static std::string guid;
    return guid;
}

// The heading for name Varnolt and version 2.1 is "Varnolt  v 2.1:", and without a version
// "Varnolt:". The createDesktopIcon entry is two adjacent literals with no comma between them, so
// it stays one line of the eighteen.
TextArray ServiceHelpLines() {
    const ProgramValues& program = Program();
    std::string first = program.ProgramName;
    if (!program.ProgramVersion.empty()) first += "  v " + program.ProgramVersion;
    first += ":";
    return {
        first,
        "",
        "pause  [имя приложения] - ждет завершения приложения .",
        "showMessage [сообщение] - показывает сообщение.",
        "showError   [ошибка]    - показывает ошибку.",
        "showVersion             - показывает версию программы.",
        "shutDown  [заголовок окна] - ищет запущенное приложение и закрывает его.",
        "killProcess [FileName] - ищет запущенное приложение и закрывает его.",
        "createIcon [название иконки] - создает иконку текущей программы на рабочем столе.",
        "deleteIcon [название иконки] - удаляет иконку на рабочем столе.",
        "createStartup [параметры запуска]  - создает иконку текущей программы в АвтоЗапуске.",
        "deleteStartup  - удаляет иконку текущей программы в АвтоЗапуске.",
        "endSetup    - показывает окно \"Инсталляция завершена\".",
        "createDesktopIcon [FileName] [Name] [WorKDir] [Message] [Parameters] - создает иконку на "
        "рабочем столе.",
        "deleteDesktopIcon [FileName]  - удаляет иконку на рабочем столе.",
        "",
        "registry    - регистрирует GUID приложения, если указан в переменной TavikGuid.",
        "unRegistry  - отрегистрирует GUID приложения, если указан в переменной TavikGuid.",
    };
}

// Starts from ServiceHelpLines(), so a changed keyword text shows up in the HELP box and on the
// console alike.
TextArray CommandLineHelpLines() {
    TextArray lines = ServiceHelpLines();
    for (auto& line : ConsoleSendHelpLines()) lines.push_back(std::move(line));
    for (auto& line : ConsoleBouncesHelpLines()) lines.push_back(std::move(line));
    lines.insert(lines.end(), {
                                  "",
                                  "--help      - показывает эту справку.",
                                  "--version   - показывает имя и версию программы.",
                              });
    return lines;
}

ServiceCommandResult ProcessServiceCommandLine(const TextArray& arguments,
                                               const OperatorSource& operatorSource,
                                               std::ostream& console) {
    ServiceCommandResult result;
    // Stands as failure until finish replaces it; a run that goes on to the main window leaves
    // here with 255 still stored.
    Program().ExitCode = kFailure;
    // Leftovers of an earlier call must go before anything else, since ErrorFlag is read below to
    // decide whether this run's parameters are usable.
    SetError("");
    ErrorLatch().LastDialogCancelled = false;
    ParameterList().clear();
    LazyOperator op(operatorSource);

    // The one place that sets handled, which keeps the returned code and Program().ExitCode equal.
    auto finish = [&](int exitCode) {
        result.handled = true;
        result.exitCode = exitCode;
        Program().ExitCode = exitCode;
        return result;
    };

    if (!arguments.empty()) {
        const std::string& first = arguments.front();
        // Both options are matched exactly, in lower case and as the first argument only, and they
        // return before the installation check.
        if (first == "--help") {
            for (const auto& line : CommandLineHelpLines()) console << line << '\n';
            console.flush();
            return finish(kSuccess);
        }
        if (first == "--version") {
            console << Program().ProgramName << ' ' << Program().ProgramVersion << '\n';
            console.flush();
            return finish(kSuccess);
        }

        bool expand = true;
        // "@list.txt" takes the lines of list.txt as the parameters; arguments after it are not
        // used. If the file can't be read, the list stays empty and expansion is skipped.
        if (first.starts_with("@")) {
            const std::string listFile = first.substr(1);
            if (auto lines = ReadLimitedTextLines(listFile, 0)) {
                ParameterList() = std::move(*lines);
            } else {
                SetError("Не найден файл " + listFile);
                expand = false;
            }
        } else if (const std::optional<int> code = RunKeyword(arguments, op)) {
            return finish(*code);
        } else {
            for (const auto& argument : arguments) {
                // Copying stops at the first empty argument: a "" b leaves just a in the list,
                // which is still expanded, with parametersOk false.
                if (argument.empty()) {
                    result.parametersOk = false;
                    break;
                }
                ParameterList().push_back(argument);
            }
        }

        TextArray& list = ParameterList();
        // A question mark as the first entry leaves the whole list as typed, with no template run
        // on it.
        const bool helpRequest = !list.empty() && (SameTextExact(list.front(), "?") ||
                                                   SameTextExact(list.front(), "-?") ||
                                                   SameTextExact(list.front(), "/?"));
        if (expand && !helpRequest) {
            for (auto& entry : list) {
                // Expands into a separate string, so an entry is replaced only after its own
                // expansion worked. The first failure ends the loop.
                std::string expanded = ExpandTemplates(op, entry, 1);
                if (ErrorLatch().ErrorFlag) break;
                entry = std::move(expanded);
            }
        }
        // Entries before the failing one are already expanded, so the whole list is dropped rather
        // than left half done. The error text goes too: parametersOk alone carries the failure,
        // and handled stays false.
        if (ErrorLatch().ErrorFlag) {
            list.clear();
            result.parametersOk = false;
            SetError("");
        }
    }

    // Reached also with no arguments at all. Keywords have returned by now, so REGISTRY can run on
    // a copy that is not yet registered.
    const std::string& guid = ApplicationGuid();
    if (!guid.empty() && !InstallationRegistered(guid)) {
        ShowMessageLines(
            op, MessageKind::Error,
            {"Failed to find GUID '" + guid + "'.", "", "Execute program installation."}, false);
        return finish(kFailure);
    }
    // handled is false here, so main goes on to RunProgram and doesn't read exitCode.
    return result;
}

ServiceCommandResult ProcessServiceCommandLine(int argc, const char* const* argv,
                                               const OperatorSource& operatorSource) {
    TextArray arguments;
    // Skips the program path at index 0. A null pointer becomes an empty argument, because
    // building a std::string from null is undefined.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return ProcessServiceCommandLine(arguments, operatorSource, std::cout);
}

}  // namespace varnolt
