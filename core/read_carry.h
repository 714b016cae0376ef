// What one log file leaves for the next: the frame workspace and the last reception time.
// The loading command owns one for its files and hands it to each reader in turn; a
// live connection keeps its own, so files and connections never share frame state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/telemetry.h"

namespace bt {

using FrameBytes = std::array<std::uint8_t, kFrameBufferSize>;

struct ReadCarry {
  // The current frame's bytes after the type byte, from index 0. Never cleared: places a
  // frame does not reach keep the bytes of earlier frames and files.
  FrameBytes FrameBuffer{};
  // The reception time met last, which each beacon takes; it carries over between files.
  SharedText LastRxTime;
  // Length of the current frame, type byte included.
  std::int16_t FrameLength = 0;
  // Hex text of the last KISS frame's bytes after the type byte.
  std::string FrameHexText;
};

}  // namespace bt
