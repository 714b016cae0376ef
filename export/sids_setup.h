// The checks before forwarding to telemetry servers starts, one home for both programs:
// which servers (the command line's, else conf.ini's SIDS_URL), whether each URL is one
// to post to, the station conf.ini describes, and where the queue lies. Each program
// words what the result says in its own place (standard error, the status line).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "export/sids_form.h"

namespace bt {

// Why a URL is not one to post frames to (only http and https, with a host, that libcurl
// reads), empty when it is. The reason never quotes the URL: it may hold a password.
std::string SidsUrlProblem(std::string_view url);

// The URL for messages: a password in it ("user:password@") shown as "***".
std::string SafeUrl(std::string_view url);

struct SidsSetup {
  enum class Stop {
    None,       // frames are forwarded
    NoServer,   // no server named, or none of them valid
    NoStation,  // no callsign or position: `missing` says which keys
    NoFolder,   // neither XDG_STATE_HOME nor HOME tells where to queue
  };
  Stop stop = Stop::NoServer;
  std::optional<SidsStation> station;
  std::vector<std::string> servers;  // the valid ones, in the order given
  // conf.ini's valid servers when the command line named others: their queued frames stay.
  std::vector<std::string> keep;
  // conf.ini's SIDS_URL entries that are skipped, each with its reason (not quoting it).
  std::vector<std::string> skipped;
  // The keys conf.ini lacks for sending ("STATION_CALLSIGN, NORAD_TESKRN4"), empty when none.
  std::string missing;
  std::string queueFolder;
};

// optionUrls: the command line's servers, each already checked by SidsUrlProblem (an
// invalid one is a usage error there); empty to take conf.ini's.
SidsSetup CheckSidsSetup(const Settings& settings, std::span<const std::string> optionUrls, std::string queueFolder);

}  // namespace bt
