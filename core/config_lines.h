// How the program's own setting files are cut into lines: CR (older files), LF (files
// written on this system) and CR LF each end a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bt {

// Calls handle(lineNumber, line) for each line of text, numbered from 1, without its end.
// A UTF-8 byte-order mark, which some editors write at the start, is not part of line 1.
template <typename Handle>
void ForEachConfigLine(std::string_view text, Handle&& handle) {
  std::size_t begin = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  int number = 0;
  while (begin < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", begin);
    const std::size_t end = brk == std::string_view::npos ? text.size() : brk;
    handle(++number, text.substr(begin, end - begin));
    begin = end + 1;
    if (brk != std::string_view::npos && text[brk] == '\r' && begin < text.size() && text[begin] == '\n') ++begin;
  }
}

// A setting file is read only up to this size; a longer one is refused whole (a file of
// that size is no file an operator wrote, and /dev/zero has no end).
inline constexpr std::size_t kMostConfigBytes = 1024 * 1024;

// A text from a setting file quoted in a message: at most a short prefix of it, so that a
// long value does not flood the terminal.
inline std::string QuotedConfigText(std::string_view text) {
  constexpr std::size_t kMostQuoted = 32;
  if (text.size() <= kMostQuoted) return "\"" + std::string(text) + "\"";
  std::size_t cut = kMostQuoted;
  // Not inside a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + std::string(text.substr(0, cut)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace bt
