// The organisation's defaults, supplied by the installation in an INI file:
// /etc/varnolt/organisation.ini, with $XDG_CONFIG_HOME/varnolt/organisation.ini taking
// precedence key by key. Keys (section [Organisation], or before any section):
//   NetworkPrefix, Subject, Sender, Password, Server, Port, Update
// Without either file the defaults never apply. A password is taken only from a file
// that no other user can read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

struct OrganisationDefaults {
    bool present = false;  // a file was found
    std::string NetworkPrefix;
    std::string Subject;
    std::string Sender;
    std::string Password;
    std::string Server;
    std::string Port;
    std::string UpdateLocation;
};

// The files in the order they are read (later ones win).
std::vector<std::string> OrganisationDefaultsFiles();
// Reads the files. Reasons to ignore a password are written to standard error.
OrganisationDefaults LoadOrganisationDefaults();
// True when the address (not empty) contains the network prefix (not empty) anywhere.
bool OrganisationDefaultsApply(const OrganisationDefaults& defaults, std::string_view address);

}  // namespace varnolt
