// beacon-decode's runs: the FILEs read once through the shared assembly (input/fan_out.h),
// or a KISS TCP server followed, every beacon going to the store the outputs are written
// from and, as a value, to the archive and the telemetry-server queue where asked for.
#pragma once

#include "app/decode_options.h"
#include "core/limits.h"

namespace decode {

// Reads the FILEs and writes the output; the exit status.
int Run(const Options& options, const bt::Limits& limits);
// Follows the --kiss-tcp server until it closes or a signal comes, then writes the output.
int RunLive(const Options& options, const bt::Limits& limits);

}  // namespace decode
