/*
 * Decodes beacon payloads into telemetry records and reads integers out of frame bytes.
 * DecodeBeacon hands the frame buffer's first payload bytes and the last reception time to the
 * store. DecodePayload fills a record from a payload using a per-channel table built once at
 * compile time. The remaining readers take bytes by index, with bounds checks that give 0 rather
 * than read outside.
 */
#include "core/decoder.h"

#include <array>
#include <charconv>
#include <string>

namespace bt {
namespace {

// Every channel's value for every byte value, worked out once from the beacon layout, so
// a beacon costs table reads, not divisions.
constexpr auto kChannelValues = [] {
  // One double for each channel and byte value; each channel reads a single payload byte.
  std::array<std::array<double, 256>, kChannelCount> values{};
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    for (std::size_t b = 0; b < 256; ++b) values[c][b] = ChannelTable[c].Value(static_cast<std::uint8_t>(b));
  }
  return values;
}();

}  // namespace

void DecodePayload(BeaconPayload payload, const SharedText& rxTime, TelemetryRecord& record) {
  record.RxTime = rxTime;
  std::copy(payload.begin(), payload.end(), record.Payload.begin());
  // Written in place: the record's texts keep their storage from one load to the next.
  std::uint32_t obc = 0;
  // Big-endian: the first byte ends up in the highest bits.
  for (std::size_t i = 0; i < kObcTimeBytes.width; ++i) obc = obc << 8 | payload[kObcTimeBytes.offset + i];
  char obcTime[16];
  // A 32-bit value has at most 10 digits, so 16 characters always suffice.
  const char* const obcEnd = std::to_chars(obcTime, obcTime + sizeof obcTime, obc).ptr;
  record.ObcTime.assign(obcTime, static_cast<std::size_t>(obcEnd - obcTime));
  record.Callsign.assign(reinterpret_cast<const char*>(payload.data() + kCallsignBytes.offset), kCallsignBytes.width);
  for (std::size_t c = 0; c < kChannelCount; ++c) record.Values[c] = kChannelValues[c][payload[ChannelTable[c].offset]];
}

bool DecodeBeacon(RecordStore& store, const ReadCarry& carry) {
  return store.Append(BeaconPayload(carry.FrameBuffer.data(), kBeaconPayloadSize), carry.LastRxTime);
}

std::uint32_t ReadUInt32BE(const FrameBytes& frameBuffer, std::int16_t index) {
  // index+3 must stay inside the buffer; index 0 reads bytes 0..3 with byte 0 on top.
  if (index < 0 || index + 3 >= kFrameBufferSize) return 0;
  const auto at = [&](int i) { return std::uint32_t{frameBuffer[static_cast<std::size_t>(i)]}; };
  // What AssembleInteger gives for the four bytes least significant first, unsigned.
  return at(index) << 24 | at(index + 1) << 16 | at(index + 2) << 8 | at(index + 3);
}

std::int16_t ReadInt8(const FrameBytes& frameBuffer, std::int16_t index) {
  if (index < 0 || index >= kFrameBufferSize) return 0;
  int byte = frameBuffer[static_cast<std::size_t>(index)];
  // Two's complement: 200 gives -56.
  return static_cast<std::int16_t>(byte > 127 ? byte - 256 : byte);
}

double AssembleInteger(std::span<const std::uint8_t> bytes, std::int32_t start, std::int32_t end,
                       bool isUnsigned, const MessageCallback& showMessage) {
  const auto highest = static_cast<std::int64_t>(bytes.size());
  std::int64_t last = end <= 0 ? highest : end;
  if (start > last || start < 0) {
    if (showMessage) showMessage(kRangeMessage);
    return -1.0;
  }
  // Reached only with start >= 0 and start <= last; a start of 0 or an end past the span gives 0
  // with no message.
  if (start < 1 || last > highest) return 0.0;
  const auto at = [&](std::int64_t i) { return static_cast<double>(bytes[static_cast<std::size_t>(i - 1)]); };
  double result = at(start);
  double weight = 1.0;
  for (std::int64_t i = start + 1; i <= last; ++i) {
    weight *= 256.0;
    double byte = at(i);
    // Worked: bytes {0x34, 0x12} from 1 to 2 give 0x34 + 0x12 * 256 = 4660; signed, {0x00, 0xFF}
    // gives 0 + (255 - 256) * 256 = -256.
    if (i == last && byte > 127 && !isUnsigned) byte -= 256.0;
    result += byte * weight;
  }
  return result;
}

}  // namespace bt
