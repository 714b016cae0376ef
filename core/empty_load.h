// Why a log gave no beacon: a guess from its first bytes at what the file is, so that an
// empty result is never taken for a quiet pass.
#pragma once

#include <string>
#include <string_view>

namespace bt {

enum class EmptyLoadKind { Kiss, Text };

// The message for a non-empty file read as kind that gave no beacon: "no KISS frame
// found: is it a text log?" and the like; empty for an empty head (an empty file says
// nothing).
std::string EmptyLoadHint(EmptyLoadKind kind, std::string_view head);

// The first bytes of the file at path (at most 64 KiB), empty when it cannot be read.
std::string FileHead(const std::string& path);

}  // namespace bt
