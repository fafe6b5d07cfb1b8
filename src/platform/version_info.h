// Version information of our own executables. Every program that links this file carries
// a version record: a marker followed by "Name=Value" pairs ended by zero bytes, found by
// scanning the file. Files of other makers carry none, and give empty values.
#pragma once

#include <string>
#include <string_view>

namespace varnolt {

// The record of this build (what the running executable carries).
std::string_view OwnVersionRecord();
// The value of the named entry ("CompanyName", "FileVersion", "ProductName",
// "ProductVersion", "FileDescription"; case ignored) in the file's version record, or "".
std::string VersionInfoText(const std::string& filePath, std::string_view valueName);

}  // namespace varnolt
