// Fuzzes the conf.ini parser and replays the text through a plain model of its rules.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "reference.h"

namespace {

// Casts each byte to unsigned char before std::toupper, since a negative char is outside its
// range; in the default locale only ASCII letters change.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Strips only blanks, so a tab around a key or value stays part of it and "IMAGE_PATH\t" is not a
// key the model knows.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bt::Settings Model(std::string_view text) {
  bt::Settings settings;
  // A UTF-8 byte-order mark before line 1 is no part of it.
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // CR, LF and CR LF each end one line; after "a\r\nb" pos skips the LF so b comes next, but
    // "a\n\rb" yields an empty line between them.
    if (pos < text.size() && text[pos] == '\n' && end < text.size() && text[end] == '\r') ++pos;
    // Only a '#' in the very first byte makes a comment; " #x=1" is still read as a key line.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = UpperAscii(Trim(line.substr(0, equals)));
    const std::string_view value = Trim(line.substr(equals + 1));
    // Later lines overwrite earlier ones, so the last IMAGE_PATH wins, and a later SCREENSHOT with
    // any value but YES turns the button off again.
    if (key == "IMAGE_PATH") settings.imageFolder = std::string(value);
    if (key == "SCREENSHOT") settings.snapshotButtonVisible = UpperAscii(value) == "YES";
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bt::Settings settings = bt::ParseSettings(text);
  const std::string upper = UpperAscii(text);
  if (settings.snapshotButtonVisible) {
    ref::Require(upper.find("SCREENSHOT") != std::string::npos, "SCREENSHOT set only by a SCREENSHOT key");
  }
  if (settings.imageFolder) {
    ref::Require(upper.find("IMAGE_PATH") != std::string::npos, "IMAGE_PATH set only by an IMAGE_PATH key");
    // Strictly shorter, because in the text the folder comes after at least the "IMAGE_PATH=" that
    // names it.
    ref::Require(settings.imageFolder->size() < size, "the folder is part of the text");
  }
  const bt::Settings wanted = Model(text);
  ref::Require(settings.imageFolder == wanted.imageFolder, "IMAGE_PATH as the rules give it");
  ref::Require(settings.snapshotButtonVisible == wanted.snapshotButtonVisible, "SCREENSHOT as the rules give it");
  return 0;
}
