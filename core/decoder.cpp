#include "core/decoder.h"

#include <array>
#include <charconv>
#include <string>

namespace bt {
namespace {

// The battery voltage and the four currents for every byte value, worked out once by the
// very expressions of the decoding rules, so a beacon costs table reads, not divisions.
struct ScaledValues {
  std::array<double, 256> voltage{};
  std::array<std::array<double, 256>, 4> currents{};
};

constexpr ScaledValues kScaled = [] {
  constexpr double kFullScale[] = {2700.0, 4000.0, 5500.0, 4500.0};
  ScaledValues scaled;
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::size_t>(byte);
    scaled.voltage[b] = static_cast<double>(byte * 16 + 4420) / 1000.0;
    for (std::size_t i = 0; i < 4; ++i) scaled.currents[i][b] = static_cast<double>(byte) * kFullScale[i] / 255.0;
  }
  return scaled;
}();

}  // namespace

void DecodePayload(BeaconPayload payload, const SharedText& rxTime, TelemetryRecord& record) {
  const auto& fb = payload;
  record.RxTime = rxTime;
  // Written in place: the record's texts keep their storage from one load to the next.
  const std::uint32_t obc = std::uint32_t{fb[4]} << 24 | std::uint32_t{fb[5]} << 16 | std::uint32_t{fb[6]} << 8 | fb[7];
  char obcTime[16];
  const char* const obcEnd = std::to_chars(obcTime, obcTime + sizeof obcTime, obc).ptr;
  record.ObcTime.assign(obcTime, static_cast<std::size_t>(obcEnd - obcTime));
  record.Callsign.assign(reinterpret_cast<const char*>(fb.data() + 8), 6);
  record.Values[0] = fb[14];
  record.Values[1] = kScaled.voltage[fb[15]];
  for (std::size_t i = 0; i < 4; ++i) record.Values[2 + i] = kScaled.currents[i][fb[16 + i]];
  for (std::size_t i = 0; i < 3; ++i) record.Values[6 + i] = static_cast<std::int8_t>(fb[20 + i]);
}

bool AppendBeacon(SharedState& state, BeaconPayload payload, const SharedText& rxTime) {
  if (state.RecordCount >= kRecordCapacity) {
    ++state.DroppedBeacons;
    return false;
  }
  ++state.RecordCount;
  DecodePayload(payload, rxTime, state.Records[state.RecordCount]);
  return true;
}

bool DecodeBeacon(SharedState& state) {
  return AppendBeacon(state, BeaconPayload(state.FrameBuffer.data(), kBeaconPayloadSize), state.LastRxTime);
}

std::uint32_t ReadUInt32BE(const SharedState& state, std::int16_t index) {
  if (index < 0 || index + 3 >= kFrameBufferSize) return 0;
  const auto at = [&](int i) { return std::uint32_t{state.FrameBuffer[static_cast<std::size_t>(i)]}; };
  // What AssembleInteger gives for the four bytes least significant first, unsigned; it
  // runs once per beacon, so the sum is formed here without its general loop.
  return at(index) << 24 | at(index + 1) << 16 | at(index + 2) << 8 | at(index + 3);
}

std::int16_t ReadInt8(const SharedState& state, std::int16_t index) {
  if (index < 0 || index >= kFrameBufferSize) return 0;
  int byte = state.FrameBuffer[static_cast<std::size_t>(index)];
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
  if (start < 1 || last > highest) return 0.0;
  const auto at = [&](std::int64_t i) { return static_cast<double>(bytes[static_cast<std::size_t>(i - 1)]); };
  double result = at(start);
  double weight = 1.0;
  for (std::int64_t i = start + 1; i <= last; ++i) {
    weight *= 256.0;
    double byte = at(i);
    if (i == last && byte > 127 && !isUnsigned) byte -= 256.0;
    result += byte * weight;
  }
  return result;
}

}  // namespace bt
