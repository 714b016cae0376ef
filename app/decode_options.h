// beacon-decode's options: what the command line asks for, read in the GNU manner, and
// the rules between options. Nothing is read or written here but the arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orbit_commands.h"
#include "input/host_port.h"
#include "input/loading.h"

namespace decode {

inline constexpr std::string_view kProgram = "beacon-decode";

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBeyondLimits = 3;  // --check found a record beyond a red limit

extern const std::string_view kHelp;

// In the order their options are named in messages.
enum class OutputMode { Csv, Tlm, Records, Passes, Table, Check, Events };

struct Options {
  std::optional<bt::LogKind> kind;
  OutputMode mode = OutputMode::Csv;
  std::int64_t tlmRecord = 0;
  std::optional<std::string> output;
  char decimalSeparator = '.';
  std::optional<int> passGapMinutes;
  bool decimalSeparatorGiven = false;
  std::optional<std::string> limits;  // --limits FILE
  std::vector<std::string> files;
  std::optional<bt::HostPort> kissTcp;
  std::optional<std::string> record;
  std::vector<std::string> sids;  // --sids URL, in the order given
  std::optional<std::string> archive;  // --archive URL
  std::optional<std::string> station;  // --station NAME
  bt::app::OrbitOptions orbit;  // --tle, --ephemeris
  bool help = false;
  bool version = false;
};

struct UsageError {
  std::string text;
};


// Reads the options; a usage error ends the reading.
std::optional<UsageError> ParseArguments(const std::vector<std::string_view>& args, Options& options);

// The recording is an input too: a usage error when the output would replace it.
std::optional<UsageError> CheckLiveFiles(const Options& options);

// A text as error messages show it: control characters and bytes that are no UTF-8 as '?'.
std::string ForTerminal(std::string_view name);
// "beacon-decode: TEXT" on standard error, through ForTerminal.
void PrintError(std::string_view text);

}  // namespace decode
