// Where per-user and system files live: the XDG base folders with their fallbacks. Every
// call reads the environment again, so tests can point the program at temporary folders.
#pragma once

#include <string>

namespace varnolt {

// $HOME, else the home folder of the account; empty when neither is known.
std::string HomeFolder();
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string ConfigHome();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string DataHome();
// The program's own folder under ConfigHome / DataHome ("varnolt").
std::string ConfigFolder();
std::string DataFolder();
// $VARNOLT_SYSTEM_CONFIG when set, else /etc/varnolt.
std::string SystemConfigFolder();

// Creates a folder and its missing parents (mode for the new ones); true when it exists.
bool MakeFolders(const std::string& path, unsigned mode = 0700);

// The running executable's full path; empty when unknown.
std::string OwnExecutablePath();
// The folder of the running executable, without a trailing slash; empty when unknown.
std::string OwnExecutableFolder();

}  // namespace varnolt
