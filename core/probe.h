// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The media probe: a few facts of a media file read from its container headers (never decoded)
// and the labels the page shows for them. MP4-family files go through our MP4 reader and
// Matroska/WebM files through our Matroska reader, chosen by extension; others give the size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/probe/mp4.h"

namespace ot::core {

struct MediaProbe {
  std::uint64_t file_size_bytes = 0;  // 0 when the size cannot be read
  std::optional<double> duration_seconds;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;  // MP4 only
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> container;  // "MP4" or "Matroska"
  std::optional<std::string> resolution;
  std::optional<std::string> duration;
  std::string file_size = "0 B";
};

struct ProbeOutcome {
  std::string path;
  MediaProbe probe;
};

[[nodiscard]] Json to_json(const MediaProbe& probe);
[[nodiscard]] Json to_json(const ProbeOutcome& outcome);

// Never fails: whatever cannot be read stays null (the size 0).
[[nodiscard]] MediaProbe probe_media_file(std::string_view path);

// Display label of a Matroska codec id; an id outside the table is its own label.
[[nodiscard]] std::string codec_label(std::string_view codec_id);
// Display label of an MP4 sample description kind; none for kinds the probe does not name.
[[nodiscard]] std::optional<std::string_view> mp4_codec_label(mp4::SampleKind kind);

// "1023 B", "1.5 KB", ... up to "TB".
[[nodiscard]] std::string size_label(std::uint64_t bytes);
// "2160p", "1080p", "720p", "576p", "480p" or "SD", from the picture height alone.
[[nodiscard]] std::string resolution_label(std::uint32_t height);
// "m:ss" below an hour, else "h:mm:ss", of the seconds rounded half away from zero.
[[nodiscard]] std::string duration_label(double seconds);

}  // namespace ot::core
