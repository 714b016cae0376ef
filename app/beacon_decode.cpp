// beacon-decode: reads KISS logs, hex-dump text logs or the ground-station network's frame
// downloads, or follows a KISS TCP server, and writes their records as the CSV table, the
// TLM report of one record, a plain listing, the table of passes or the table with times,
// or checks them against the operator's limits, without the window. The options are read
// in decode_options.cpp, the inputs read once in decode_run.cpp over the shared assembly
// (input/fan_out.h), the outputs written in decode_outputs.cpp.

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "app/decode_options.h"
#include "app/decode_outputs.h"
#include "app/decode_run.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/version.h"

int main(int argc, char** argv) {
  using namespace decode;
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  Options options;
  std::optional<UsageError> error = ParseArguments(args, options);
  if (!error && options.kissTcp && !options.help && !options.version) error = CheckLiveFiles(options);
  if (error) {
    PrintError(error->text);
    std::fprintf(stderr, "Try 'beacon-decode --help' for more information.\n");
    return kExitUsage;
  }
  if (options.help) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  if (options.version) {
    std::printf("%.*s %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
                static_cast<int>(bt::kVersion.size()), bt::kVersion.data());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  if (bt::app::OrbitRunRequested(options.orbit)) {
    return bt::app::RunOrbitCommand(options.orbit, options.output, PrintError,
                                    bt::FindSettingsFile(bt::ConfigFolders(bt::ProgramFolder())));
  }
  bt::Limits limits;
  // Only the outputs that judge records read limits, so the others and what they tell
  // stay as they were.
  const bool judges = options.mode == OutputMode::Table || options.mode == OutputMode::Check ||
                      options.mode == OutputMode::Passes || options.mode == OutputMode::Events;
  if (judges && !LoadLimits(options, limits)) {
    return kExitFailure;
  }
  if (options.mode == OutputMode::Check && limits.Empty()) PrintError("no limits set: only the mode was checked");
  return options.kissTcp ? RunLive(options, limits) : Run(options, limits);
}
