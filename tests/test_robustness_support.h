// Small helpers shared by the robustness tests: whole-file writes and a sink that keeps
// what a reader reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "input/read_sink.h"
#include "test_support.h"

namespace bt::testing {

using testutil::TempDir;

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Keeps every frame log line and load-info text a reader reports.
struct Capture {
  std::vector<std::string> lines;
  std::vector<std::string> infos;
  std::size_t logBytes = 0;

  ReadSink Sink() {
    ReadSink sink;
    sink.frameLog = [this](std::string_view line) {
      lines.emplace_back(line);
      logBytes += line.size();
    };
    sink.loadInfo = [this](std::string_view text) { infos.emplace_back(text); };
    return sink;
  }
};

}  // namespace bt::testing
