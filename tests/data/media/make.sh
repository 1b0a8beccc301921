#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How the media fixtures were made (Debian 12's ffmpeg and mkvmerge). The tests do not run this:
# the files are committed, and the facts the tests expect come from the settings below.
# Solid-colour video and a sine tone keep every file at a few KB whatever its picture size.
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
color() { echo "color=c=$1:s=$2:r=$3:d=$4"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$2"; }

# H.264 + AAC, 640x360 at 25 fps, 2 s; ffmpeg puts the movie box after the media data.
"${ff[@]}" -f lavfi -i "$(color blue 640x360 25 2)" -f lavfi -i "$(tone 44100 2)" \
  -c:v libx264 -preset ultrafast -crf 51 -c:a aac -b:a 16k h264_aac_640x360_25fps.mp4
# The same with the movie box first (faststart), 1920x1080 at 30 fps, 1 s.
"${ff[@]}" -f lavfi -i "$(color red 1920x1080 30 1)" -f lavfi -i "$(tone 48000 1)" \
  -c:v libx264 -preset ultrafast -crf 51 -c:a aac -b:a 16k -movflags +faststart h264_aac_1920x1080_30fps_faststart.mp4
# H.265 tagged hev1 (the label table knows it) and hvc1 (it does not), 1280x720 at 24 fps, 1 s.
"${ff[@]}" -f lavfi -i "$(color green 1280x720 24 1)" -c:v libx265 -preset ultrafast -crf 51 \
  -x265-params log-level=none -tag:v hev1 hevc_hev1_1280x720_24fps.mp4
"${ff[@]}" -f lavfi -i "$(color green 1280x720 24 1)" -c:v libx265 -preset ultrafast -crf 51 \
  -x265-params log-level=none -tag:v hvc1 -f mp4 hevc_hvc1_1280x720_24fps.m4v
# VP9 + Opus in MP4 (vp09 is labelled, Opus in MP4 is not), 720x576 at 25 fps, 1 s.
"${ff[@]}" -f lavfi -i "$(color white 720x576 25 1)" -f lavfi -i "$(tone 48000 1)" \
  -c:v libvpx-vp9 -deadline realtime -b:v 20k -c:a libopus -b:a 16k vp9_opus_720x576.mp4
# QuickTime: H.264 + AAC, 320x240 at 10 fps, 2 s.
"${ff[@]}" -f lavfi -i "$(color black 320x240 10 2)" -f lavfi -i "$(tone 22050 2)" \
  -c:v libx264 -preset ultrafast -crf 51 -c:a aac -b:a 16k h264_aac_320x240_10fps.mov
# WebM: VP9 + Opus, 3840x2160, 1 s; VP8 + Vorbis, 854x480, 2 s.
"${ff[@]}" -f lavfi -i "$(color gray 3840x2160 25 1)" -f lavfi -i "$(tone 48000 1)" \
  -c:v libvpx-vp9 -deadline realtime -b:v 20k -c:a libopus -b:a 16k vp9_opus_3840x2160.webm
"${ff[@]}" -f lavfi -i "$(color yellow 854x480 25 2)" -f lavfi -i "$(tone 44100 2)" \
  -c:v libvpx -deadline realtime -b:v 20k -c:a libvorbis -q:a 0 vp8_vorbis_854x480.webm
# Matroska by ffmpeg: MPEG-4 Part 2 + MP3, 720x576, 2 s; H.264 + FLAC, 1920x800, 1 s.
"${ff[@]}" -f lavfi -i "$(color navy 720x576 25 2)" -f lavfi -i "$(tone 44100 2)" \
  -c:v mpeg4 -q:v 31 -g 250 -c:a libmp3lame -b:a 32k mpeg4_mp3_720x576.mkv
"${ff[@]}" -f lavfi -i "$(color olive 1920x800 24 1)" -f lavfi -i "$(tone 44100 1)" \
  -c:v libx264 -preset ultrafast -crf 51 -c:a flac h264_flac_1920x800.mkv
# Matroska by mkvmerge from the first MP4: H.264 + AAC, then a second audio track (AC-3) from a
# separate file, so the first audio track (AAC) is the one that counts.
tmp=$(mktemp -d)
"${ff[@]}" -f lavfi -i "$(tone 48000 1)" -c:a ac3 -b:a 32k "$tmp/tone.ac3"
mkvmerge -q -o h264_aac_ac3_640x360.mkv h264_aac_640x360_25fps.mp4 "$tmp/tone.ac3"
rm -rf "$tmp"
