// What one log file leaves for the next: the frame workspace and the last reception time.
// The loading command owns one for its files and hands it to each reader in turn; a
// live connection keeps its own, so files and connections never share frame state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/date_time.h"
#include "core/telemetry.h"

namespace bt {

using FrameBytes = std::array<std::uint8_t, kFrameBufferSize>;

struct ReadCarry {
  // The current frame's bytes after the type byte, from index 0. Never cleared: places a
  // frame does not reach keep the bytes of earlier frames and files.
  FrameBytes FrameBuffer{};
  // The reception time met last, which each beacon takes; it carries over between files.
  SharedText LastRxTime;
  // LastRxTime as milliseconds since 1970 (UTC), for the beacons handed on as values: a
  // 0x09 stamp gives them exactly; any other time is worked out from its text, once, when
  // a beacon first asks (RxMillis). Whoever sets LastRxTime sets LastRxMillisKnown: true
  // with the stamp's milliseconds, else false. Plain values, so that a reader's fast path
  // pays no more than two stores for them.
  std::optional<std::int64_t> LastRxMillis;
  bool LastRxMillisKnown = false;
  // Length of the current frame, type byte included.
  std::int16_t FrameLength = 0;
  // Hex text of the last KISS frame's bytes after the type byte.
  std::string FrameHexText;

  std::optional<std::int64_t> RxMillis() {
    if (!LastRxMillisKnown) {
      const std::optional<std::int64_t> seconds = ReceptionSeconds(LastRxTime.view());
      LastRxMillis = seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt;
      LastRxMillisKnown = true;
    }
    return LastRxMillis;
  }
};

}  // namespace bt
