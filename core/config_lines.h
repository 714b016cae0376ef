// How the program's own setting files are cut into lines: CR (older files), LF (files
// written on this system) and CR LF each end a line.
#pragma once

#include <cstddef>
#include <string_view>

namespace bt {

// Calls handle(lineNumber, line) for each line of text, numbered from 1, without its end.
template <typename Handle>
void ForEachConfigLine(std::string_view text, Handle&& handle) {
  std::size_t begin = 0;
  int number = 0;
  while (begin < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", begin);
    const std::size_t end = brk == std::string_view::npos ? text.size() : brk;
    handle(++number, text.substr(begin, end - begin));
    begin = end + 1;
    if (brk != std::string_view::npos && text[brk] == '\r' && begin < text.size() && text[begin] == '\n') ++begin;
  }
}

}  // namespace bt
