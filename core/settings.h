// The settings file conf.ini: keys IMAGE_PATH and SCREENSHOT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bt {

inline constexpr std::string_view kSettingsFileName = "conf.ini";

// What the file says; an empty optional where it says nothing usable.
struct Settings {
  std::optional<std::string> imageFolder;
  std::optional<bool> snapshotButtonVisible;
};

// Lines end at CR or CR LF (a lone LF does not end a line); empty lines and lines that
// start with "#" are comments; the key is the text before the first "=", case-insensitive;
// only spaces are trimmed; later lines win. The IMAGE_PATH value keeps its case, since
// paths on our file systems are case-sensitive.
Settings ParseSettings(std::string_view text);

// Reads and parses the file; a missing or unreadable file says nothing.
Settings ReadSettingsFile(const std::string& path);

}  // namespace bt
