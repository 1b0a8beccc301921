// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time tool: packs the built page (index.html, one stylesheet and two scripts) into a C++
// source holding each file as one brotli stream, with its content type and decoded size, and
// the SHA-256 hashes of the two scripts.
//   embed_page <page build folder> <output .cpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/index.html", "/assets/…"
  std::string type;
  std::string content;
  std::string packed;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("couldn't read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string content_type(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".js") return "text/javascript";
  throw std::runtime_error("the page build holds an unexpected file: " + path);
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 20 == 0 ? "\n   " : "") << ' '
        << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_page <page build folder> <output .cpp>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    if (!fs::is_regular_file(dist / "index.html")) {
      throw std::runtime_error("no built page in " + dist.string() +
                               " (scripts/build-page.sh builds it)");
    }
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = "/" + fs::relative(entry.path(), dist).generic_string();
      files.push_back({rel, content_type(rel), read_file(entry.path()), {}});
    }
    // index.html first, then the stylesheet, then the scripts; each group by name.
    auto rank = [](const File& f) {
      return f.path == "/index.html" ? 0 : f.type == "text/css" ? 1 : 2;
    };
    std::sort(files.begin(), files.end(), [&](const File& a, const File& b) {
      return rank(a) != rank(b) ? rank(a) < rank(b) : a.path < b.path;
    });
    const auto count = [&](int r) {
      return std::count_if(files.begin(), files.end(), [&](const File& f) { return rank(f) == r; });
    };
    if (count(0) != 1 || count(1) != 1 || count(2) != 2 || files.size() != 4) {
      throw std::runtime_error(
          "the page build must hold index.html, one stylesheet and two scripts");
    }
    for (const File& f : files) {
      if (f.path != "/index.html" && f.path.rfind("/assets/", 0) != 0) {
        throw std::runtime_error("page files belong under /assets/: " + f.path);
      }
    }

    std::ostringstream out;
    out << "// Generated from the page build by cmake/embed_page.cpp. Do not edit.\n"
        << "#include \"shell/page.h\"\n\nnamespace ot::shell {\nnamespace {\n";
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < files.size(); ++i) {
      files[i].packed = compress(files[i].content);
      if (files[i].type == "text/javascript") hashes.push_back(script_hash(files[i].content));
      out << "\nconst unsigned char file" << i << "[] = {";
      write_bytes(out, files[i].packed);
      out << "\n};\n";
    }
    out << "\nconst PageFile files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {\"" << files[i].path << "\", \"" << files[i].type << "\", {file" << i
          << ", sizeof file" << i << "}, " << files[i].content.size() << "},\n";
    }
    out << "};\n\nconst std::string_view script_hashes[] = {\n";
    for (const std::string& h : hashes) out << "    \"" << h << "\",\n";
    out << "};\n\n}  // namespace\n\n"
        << "const AssetSource& page_assets() {\n"
        << "  static const AssetSource source{files, script_hashes};\n"
        << "  return source;\n}\n\n}  // namespace ot::shell\n";

    const fs::path target = argv[2];
    fs::create_directories(target.parent_path());
    const std::string text = out.str();
    // Rewriting an unchanged table would rebuild the shell for nothing.
    if (fs::exists(target) && read_file(target) == text) return 0;
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("couldn't write " + target.string());
    std::size_t raw = 0, packed = 0;
    for (const File& f : files) {
      raw += f.content.size();
      packed += f.packed.size();
    }
    std::cout << "embedded page: " << raw << " bytes stored as " << packed << "\n";
  } catch (const std::exception& e) {
    std::cerr << "embed_page: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
