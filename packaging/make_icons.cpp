// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the packaging icons from the window's own icon artwork, at build time:
//   make_icons <folder>   writes <folder>/32x32.png, 128x128.png, 128x128@2x.png, icon.icns
//                         and icon.ico
// The .icns file holds the pictures as PNG images; the .ico file as uncompressed bitmaps, the
// form every reader of the format knows.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window/app_icon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xffff);
  put_le16(out, v >> 16);
}

void put_chunk(Bytes& out, const char type[4], const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An 8-bit RGBA PNG; every row unfiltered, then deflated at the best level.
bool encode_png(int size, Bytes& png) {
  const Bytes rgba = ot::window::draw_app_icon(size);
  const std::size_t row = static_cast<std::size_t>(size) * 4;
  Bytes raw;
  raw.reserve((row + 1) * size);
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
               rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);

  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_be32(header, static_cast<std::uint32_t>(size));
  put_be32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(),
                {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return true;
}

// Apple's icon family: the header, then one element per picture, each a type code and its length.
Bytes icns(const std::vector<std::pair<std::string, const Bytes*>>& elements) {
  Bytes body;
  for (const auto& [type, png] : elements) {
    body.insert(body.end(), type.begin(), type.end());
    put_be32(body, static_cast<std::uint32_t>(png->size() + 8));
    body.insert(body.end(), png->begin(), png->end());
  }
  Bytes out = {'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A picture as an icon file's bitmap: the header, the rows from the bottom in blue, green, red,
// alpha, then the 1-bit mask (set where the picture is fully transparent) that older readers use.
Bytes encode_dib(int size) {
  const Bytes rgba = ot::window::draw_app_icon(size);
  const std::size_t mask_row = static_cast<std::size_t>((size + 31) / 32) * 4;
  Bytes out;
  put_le32(out, 40);  // the header's own size
  put_le32(out, static_cast<std::uint32_t>(size));
  put_le32(out, static_cast<std::uint32_t>(2 * size));  // the colour rows and the mask rows
  put_le16(out, 1);                                     // colour planes
  put_le16(out, 32);                                    // bits a pixel
  put_le32(out, 0);                                     // uncompressed
  put_le32(out, static_cast<std::uint32_t>(size * size * 4 + mask_row * size));
  for (int unused = 0; unused < 4; ++unused) put_le32(out, 0);  // resolution and palette: none
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    Bytes row(mask_row, 0);
    for (int x = 0; x < size; ++x) {
      if (rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The Windows icon directory: a 6-byte header, 16 bytes per picture, then the pictures.
Bytes ico(const std::vector<int>& sizes) {
  std::vector<Bytes> images;
  for (const int size : sizes) images.push_back(encode_dib(size));
  Bytes out;
  put_le16(out, 0);
  put_le16(out, 1);  // an icon, not a cursor
  put_le16(out, static_cast<std::uint32_t>(sizes.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int size = sizes[i];
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le16(out, 1);   // colour planes
    put_le16(out, 32);  // bits a pixel
    put_le32(out, static_cast<std::uint32_t>(images[i].size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bool write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_icons: couldn't write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "make_icons: couldn't create %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    return 1;
  }
  Bytes small, medium, large;
  if (!encode_png(32, small) || !encode_png(128, medium) || !encode_png(256, large)) {
    std::fprintf(stderr, "make_icons: couldn't compress an icon\n");
    return 1;
  }
  // 'icp5', 'ic07' and 'ic08' are the PNG pictures of 32, 128 and 256 pixels; 'ic13' is the
  // 256-pixel picture of a 128-point icon on a double-density screen.
  const bool written =
      write(folder / "32x32.png", small) && write(folder / "128x128.png", medium) &&
      write(folder / "128x128@2x.png", large) &&
      write(folder / "icon.icns",
            icns({{"icp5", &small}, {"ic07", &medium}, {"ic08", &large}, {"ic13", &large}})) &&
      write(folder / "icon.ico", ico({32, 128, 256}));
  return written ? 0 : 1;
}
