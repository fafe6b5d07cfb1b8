/*
 * Reads the organisation's INI files and merges them into one set of defaults.
 * LoadOrganisationDefaults goes through the list of paths, system file first, and Apply writes
 * each key over what an earlier file gave, so keys missing from the user's file keep the system's
 * value. Whether a password counts is decided for each file by its owner and mode.
 * OrganisationDefaultsApply then matches the result against an address.
 */
#include "program/organisation_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/user_paths.h"
#include "support/text.h"

namespace varnolt {

namespace {

bool ReadFile(const std::string& path, std::string& text, struct stat& info) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The owner and mode are taken from the open descriptor, not the path, so they belong to the
    // very file whose text is read, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20))
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return true;
}

// Someone other than this user can read the file: its owner is another user, or its
// group or others may read it.
bool OthersCanRead(const struct stat& info) {
    // Mode 0600 leaves no bits under the mask 0044, while 0640 leaves 0040 and counts as readable.
    // A file owned by root fails the owner test for an ordinary user whatever its mode.
    return info.st_uid != geteuid() || (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void Apply(OrganisationDefaults& out, const std::string& path, const std::string& text,
           bool passwordAllowed) {
    // Starts as true so that keys above the first section header count.
    bool inSection = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = TrimText(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // The whole trimmed line is compared, so "[ORGANISATION]" opens the section while "[
            // organisation ]" closes it.
            inSection = AsciiLowerText(line) == "[organisation]";
            continue;
        }
        if (!inSection) continue;
        // The first equals sign splits the line, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = AsciiLowerText(TrimText(line.substr(0, equals)));
        std::string value = TrimText(line.substr(equals + 1));
        // One pair of quotes is taken off, which lets a value keep spaces at its ends. The size
        // test stops a lone quote from serving as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // A key with an empty value still overwrites: "Port=" in the user's file clears the
        // system's port.
        if (key == "networkprefix") {
            out.NetworkPrefix = value;
        } else if (key == "subject") {
            out.Subject = value;
        } else if (key == "sender") {
            out.Sender = value;
        } else if (key == "server") {
            out.Server = value;
        } else if (key == "port") {
            out.Port = value;
        } else if (key == "update") {
            out.UpdateLocation = value;
        } else if (key == "password") {
            // A password that isn't allowed leaves one from an earlier file in place, and an empty
            // one causes no message.
            if (passwordAllowed) {
                out.Password = value;
            } else if (!value.empty()) {
                std::fprintf(stderr,
                             "varnolt: the password in %s is not used: other users can read "
                             "the file (it must belong to you and have mode 0600)\n",
                             path.c_str());
            }
        }
    }
}

}  // namespace

std::vector<std::string> OrganisationDefaultsFiles() {
    std::vector<std::string> files{SystemConfigFolder() + "/organisation.ini"};
    const std::string user = ConfigFolder();
    if (!user.empty()) files.push_back(user + "/organisation.ini");
    return files;
}

OrganisationDefaults LoadOrganisationDefaults() {
    OrganisationDefaults defaults;
    for (const auto& path : OrganisationDefaultsFiles()) {
        std::string text;
        struct stat info {};
        if (!ReadFile(path, text, info)) continue;
        // A readable file sets this even when it holds no known key.
        defaults.present = true;
        Apply(defaults, path, text, !OthersCanRead(info));
    }
    return defaults;
}

bool OrganisationDefaultsApply(const OrganisationDefaults& defaults, std::string_view address) {
    // The test for an empty prefix matters because find reports an empty text at position 0, which
    // would match any address.
    return defaults.present && !defaults.NetworkPrefix.empty() && !address.empty() &&
           address.find(defaults.NetworkPrefix) != std::string_view::npos;
}

}  // namespace varnolt
