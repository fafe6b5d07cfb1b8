// Process-wide values fixed at start and read by everyone after.
#pragma once

#include <string>
#include <string_view>

#include "version.h"

namespace varnolt {

struct ProgramValues {
    std::string ProgramName;
    std::string ProgramPath;
    std::string ProgramVersion{kProgramVersion};
    std::string BrandName;
    std::string HelpFileName;
    std::string MailerFileName = "mailsend";
    std::string MessagePageFile = "Text.htm";
    int ExitCode = 255;

    std::string SenderLogFile() const { return ProgramName + ".log"; }
    std::string SenderOutputFile() const { return ProgramName + ".txt"; }
    // One recipient's own message for the sender, while it is sent the one-process way.
    std::string SenderRecordFile() const { return ProgramName + ".own"; }
};

ProgramValues& Program();
// Back to the start values (tests).
void ResetProgramValues();

// The executable's file name without folder, up to (not including) its first ".":
// "/opt/Varnolt" and "Mailer.new.exe" give "Varnolt" and "Mailer".
std::string ProgramNameFromPath(std::string_view path);
// Sets ProgramPath and the ProgramName derived from it.
void SetProgramPath(std::string_view path);

}  // namespace varnolt
