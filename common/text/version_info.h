// The program's version information, built in at compile time (the version
// from the build, quarnex/version.h): what the about window, the message
// boxes and the update check show.
//
// Thread-safe: the values are constant.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// A value of the program's version information: "ProductName" ("Quarnex"),
// "CompanyName" ("Zentavo"), "FileVersion" and "ProductVersion" (the
// version, e.g. "0.1.0"), "FileDescription", "LegalCopyright",
// "InternalName", "OriginalFilename". Empty for any other name.
std::u16string GetVersionInfoString(std::u16string_view name);

}  // namespace qx
