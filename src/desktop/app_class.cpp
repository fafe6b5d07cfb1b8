/*
 * Registers a class identifier in the classes hive by clearing its earlier keys and then writing
 * new ones. The first two writes decide the result; the version does not.
 */
#include "desktop/app_class.h"

#include "platform/registry_hive.h"
#include "platform/version_info.h"

namespace varnolt {

std::int32_t UnregisterAppClass(std::string_view guid) {
    const std::string key = "CLSID\\" + std::string(guid);
    // The subkeys go first, so the parent key no longer holds them when its own turn comes.
    for (const std::string& path : {key + "\\InprocServer32", key + "\\Version", key}) {
        try {
            DeleteRegistryKey(RegistryRoot::ClassesRoot, path);
        } catch (const RegistryError&) {
            return kResultFail;
        }
    }
    return kResultOk;
}

std::int32_t RegisterAppClass(std::string_view guid, const std::string& modulePath) {
    if (guid.empty()) return kResultFail;
    UnregisterAppClass(guid);
    std::string display = VersionInfoText(modulePath, "CompanyName");
    // Without a '/' find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the display name.
    if (display.empty()) display = modulePath.substr(modulePath.find_last_of('/') + 1);
    const std::string key = "CLSID\\" + std::string(guid);
    try {
        WriteRegistryValue(RegistryRoot::ClassesRoot, key, "", display);
        WriteRegistryValue(RegistryRoot::ClassesRoot, key + "\\InprocServer32", "", modulePath);
    } catch (const RegistryError&) {
        return kResultFail;
    }
    try {
        WriteRegistryValue(RegistryRoot::ClassesRoot, key + "\\Version", "",
                           VersionInfoText(modulePath, "FileVersion"));
    } catch (const RegistryError&) {
        // The version key is a courtesy; the class works without it.
    }
    return kResultOk;
}

}  // namespace varnolt
