/*
 * Checks which telemetry server URLs frames can be posted to, masks passwords in URLs for
 * messages, and builds a SidsSetup from conf.ini and the command line. CheckSidsSetup runs
 * SidsUrlProblem on each conf.ini entry, then picks the server list. It then stops at the first
 * missing piece in a fixed order: servers, then the station, then the queue folder. Stop keeps its
 * default NoServer when no server remains, and becomes None only after all three pass.
 */
#include "export/sids_setup.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace bt {

std::string SidsUrlProblem(std::string_view url) {
  const std::string text(url);
  if (text.empty()) return "it is empty";
  // The handle is freed by curl_url_cleanup on every return below.
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return "out of memory";
  // Without a guessed scheme: "example.org/x" is not taken for http.
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::string("it cannot be read (") + curl_url_strerror(code) + ")";
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return "it names no scheme";
  }
  // The scheme is copied before curl_free releases libcurl's buffer.
  std::string lower(scheme);
  curl_free(scheme);
  // Lowercased so that "HTTPS" passes as well; the unsigned char parameter keeps bytes above 127
  // valid for tolower.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower != "http" && lower != "https") return "frames are posted over http or https only, not " + lower;
  char* host = nullptr;
  // A host that parses but is empty counts as no host.
  const bool hasHost = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0';
  curl_free(host);
  if (!hasHost) return "it names no host";
  return {};
}

std::string SafeUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme + 3;
  const std::size_t end = url.find_first_of("/?#", authority);
  const std::string_view host = url.substr(authority, end == std::string_view::npos ? url.npos : end - authority);
  // The last '@' is taken, so a password holding '@' is masked whole; without a ':' before it
  // there is no password and the URL is returned as it is.
  const std::size_t at = host.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = host.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority + colon + 1)) + "***" + std::string(url.substr(authority + at));
}

SidsSetup CheckSidsSetup(const Settings& settings, std::span<const std::string> optionUrls, std::string queueFolder) {
  SidsSetup setup;
  std::vector<std::string> configured;
  // Every entry is checked, but its reason is recorded only when conf.ini's list is the one in
  // use; numbering starts at 1.
  for (std::size_t i = 0; i < settings.sidsUrls.size(); ++i) {
    const std::string& url = settings.sidsUrls[i];
    if (const std::string problem = SidsUrlProblem(url); !problem.empty()) {
      if (optionUrls.empty()) {
        setup.skipped.push_back("SIDS_URL's server " + std::to_string(i + 1) + " is skipped: " + problem);
      }
    } else {
      configured.push_back(url);
    }
  }
  if (optionUrls.empty()) {
    setup.servers = std::move(configured);
  } else {
    // The command line's URLs are used as given, since they were checked before this call.
    setup.servers.assign(optionUrls.begin(), optionUrls.end());
    setup.keep = std::move(configured);
  }
  // Stop is still NoServer here.
  if (setup.servers.empty()) return setup;

  SidsStationSetup station = SidsStationFromSettings(settings);
  // Missing keys are passed on even when a station is built.
  setup.missing = std::move(station.missing);
  setup.station = std::move(station.station);
  if (!setup.station) {
    setup.stop = SidsSetup::Stop::NoStation;
    return setup;
  }
  if (queueFolder.empty()) {
    setup.stop = SidsSetup::Stop::NoFolder;
    return setup;
  }
  setup.queueFolder = std::move(queueFolder);
  setup.stop = SidsSetup::Stop::None;
  return setup;
}

}  // namespace bt
