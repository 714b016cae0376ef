// Hex-dump text log reader: lines of hexadecimal bytes with reception-time lines,
// "pdu_length" lines and rules of asterisks that end each frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/telemetry.h"
#include "input/read_sink.h"

namespace bt {

// The value of the hexadecimal number in text ("0x"/"&H" prefix allowed, digits up to the
// first other character); 0 when there is none or it does not fit a signed 32-bit integer.
std::int32_t ParseHexText(std::string_view text);

// Scans a whole log text: resets RecordCount, reports the load-info text, applies every line.
void ScanHexDumpText(SharedState& state, std::string_view text, const ReadSink& sink);

// Reads one hex-dump log file. The only failure passed back is a file whose length
// cannot be read.
ReadResult ReadHexDumpLog(SharedState& state, const std::string& path, const ReadSink& sink);

}  // namespace bt
