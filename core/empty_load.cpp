/*
 * Guesses why a file gave no beacon from its first bytes. FileHead reads up to 64 KiB, and
 * EmptyLoadHint tests that head for a PNG signature, a FEND byte and mostly-text content to choose
 * its message.
 */
#include "core/empty_load.h"

#include <cstdio>

namespace bt {
namespace {

constexpr unsigned char kFend = 0xC0;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// Text: mostly printable ASCII, blanks and line ends, as a hex-dump log is.
bool LooksLikeText(std::string_view head) {
  std::size_t plain = 0;
  for (const char c : head) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u < 0x7F) || u == '\r' || u == '\n' || u == '\t') ++plain;
  }
  // At least 95 % plain bytes, counted in integers: 95 of 100 counts as text, 94 does not.
  return plain * 100 >= head.size() * 95;
}

}  // namespace

std::string EmptyLoadHint(EmptyLoadKind kind, std::string_view head) {
  if (head.empty()) return {};
  const bool png = head.starts_with(kPngSignature);
  if (kind == EmptyLoadKind::Kiss) {
    if (png) return "no KISS frame found: is it a PNG picture?";
    // A FEND byte means frames were found but none was a beacon.
    if (head.find(static_cast<char>(kFend)) != std::string_view::npos) return "no beacon among its KISS frames";
    if (LooksLikeText(head)) return "no KISS frame found: is it a text log?";
    return "no KISS frame found";
  }
  if (png) return "no beacon found: is it a PNG picture?";
  if (!LooksLikeText(head)) return "no beacon found: is it a KISS log?";
  return "no beacon found: no hex dump of a beacon in the text";
}

std::string FileHead(const std::string& path) {
  std::string head;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return head;
  head.resize(64 * 1024);
  // Shrinks to what was actually read, so a short file gives a short head.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  return head;
}

}  // namespace bt
