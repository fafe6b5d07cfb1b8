/*
 * Turns the loaded settings into the inputs of a sending run and of the bounce mailbox, and tells
 * from the unsubscribe target alone whether requests come by mail. The functions share no state
 * and only read the values passed in.
 */
#include "program/send_settings.h"

#include "mailing/send_pacing.h"

namespace varnolt {

SendSettings SendSettingsOf(const SettingsValues& s) {
    SendSettings run{s.Subject,    s.SenderAddress, s.Password,
                     s.SmtpServer, s.SmtpPort,      s.SmtpTls == 1};
    run.Login = s.SmtpLogin;
    run.OneSession = s.OneSession;
    run.Unsubscribe = s.Unsubscribe;
    run.SubjectTranslit = s.SubjectTranslit;
    // A negative index means no such preset; any other is used below without a range check.
    const int preset = PacingPresetIndex(s.PacingPreset);
    if (preset >= 0) {
        run.Pacing = PacingPresets()[static_cast<std::size_t>(preset)].limits;
    } else {
        run.Pacing.pause = std::chrono::milliseconds(s.PauseMs);
        run.Pacing.perMinute = s.PerMinute;
        run.Pacing.perHour = s.PerHour;
        run.Pacing.perDay = s.PerDay;
    }
    return run;
}

ImapAccount ImapAccountOf(const SettingsValues& s) {
    ImapAccount account;
    account.host = s.ImapServer;
    int port = 0;
    for (char c : s.ImapPort) {
        // Testing the size before the next digit keeps port at 655359 or less, so it cannot
        // overflow.
        if (c < '0' || c > '9' || port > 65535) {
            port = 0;
            break;
        }
        port = port * 10 + (c - '0');
    }
    // Empty, non-numeric or out-of-range text, such as "70000", ends as 993.
    account.port = port > 0 && port <= 65535 ? port : 993;
    account.user = s.ImapUser.empty() ? s.SenderAddress : s.ImapUser;
    account.password = s.ImapPassword;
    account.folder = s.ImapFolder.empty() ? "INBOX" : s.ImapFolder;
    account.caFile = s.ImapCaFile;
    return account;
}

bool UnsubscribesByMail(const SettingsValues& s) {
    const std::string_view target = s.Unsubscribe;
    // Only the target is lowercased, so prefixes must be given in lowercase.
    const auto startsWith = [target](std::string_view prefix) {
        if (target.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = target[i];
            if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != prefix[i]) return false;
        }
        return true;
    };
    if (startsWith("http://") || startsWith("https://")) return false;
    return target.find('@') != std::string_view::npos;
}

}  // namespace varnolt
