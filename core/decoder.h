// Turns the 23-byte beacon payload in the frame buffer into a telemetry record, by the
// beacon layout of core/telemetry.h.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"

namespace bt {

// Shows a message to the user (the window supplies a message box; tests record it).
using MessageCallback = std::function<void(std::string_view text)>;

inline constexpr std::string_view kRangeMessage = "Start record can not be greater then End record...!";

// Appends one record decoded from carry.FrameBuffer 0..22 at carry.LastRxTime. False, with
// the beacon counted as dropped, when the store is full.
bool DecodeBeacon(RecordStore& store, const ReadCarry& carry);

// Unsigned 32-bit value of frameBuffer index..index+3, most significant first.
// 0 when the bytes lie outside the buffer.
std::uint32_t ReadUInt32BE(const FrameBytes& frameBuffer, std::int16_t index);

// The byte at frameBuffer index read as signed 8-bit; 0 outside the buffer.
std::int16_t ReadInt8(const FrameBytes& frameBuffer, std::int16_t index);

// Adds up bytes[start..end] least significant first. The array is addressed from 1:
// bytes[0] of the span is index 1. end <= 0 means the highest index. start > end or
// start < 0 shows kRangeMessage and gives -1; an index outside the array gives 0.
// Only the byte at end carries a sign, and only when isUnsigned is false.
double AssembleInteger(std::span<const std::uint8_t> bytes, std::int32_t start, std::int32_t end,
                       bool isUnsigned, const MessageCallback& showMessage = {});

}  // namespace bt
