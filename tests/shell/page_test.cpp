// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded page table: exactly what the page build produced, each file decodable.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/page.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;

// Checks the page files built into the program against the page build's output in ui/dist, which
// lies two folders above the test data. The tests decode the table's entries and compare bytes,
// sizes and types, look for references in the document, try request paths, and feed the decoder
// damaged entries. They read the build's output from disk, so a table older than that output
// fails.
const fs::path kDist = fs::path(OT_TEST_DATA_DIR).parent_path().parent_path() / "ui" / "dist";

TEST(PageAssets, HoldTheFourBuiltFilesByteForByte) {
  const shell::AssetSource& assets = shell::page_assets();
  ASSERT_EQ(assets.files.size(), 4u);
  std::set<std::string> types;
  std::size_t stored = 0, decoded = 0;
  for (const shell::PageFile& file : assets.files) {
    SCOPED_TRACE(std::string(file.path));
    // A set, because the four files have only three types between them.
    types.insert(std::string(file.content_type));
    auto bytes = shell::decode_page_file(file);
    ASSERT_OK(bytes);
    EXPECT_EQ(bytes->size(), file.size);
    // Compared as a whole, not printed: the files are large.
    EXPECT_TRUE(*bytes == Sandbox::read(kDist / std::string(file.path).substr(1)))
        << "differs from the page build";
    stored += file.brotli.size();
    decoded += file.size;
  }
  // The damage test below takes the first entry and expects /index.html in its error, so this
  // position matters there too.
  EXPECT_EQ(assets.files[0].path, "/index.html");
  EXPECT_EQ(types, (std::set<std::string>{"text/html", "text/css", "text/javascript"}));
  EXPECT_LT(stored * 2, decoded) << "the page is meant to be stored compressed";
  ASSERT_EQ(assets.script_hashes.size(), 2u);
  for (std::string_view hash : assets.script_hashes) {
    // 53 is the 8 characters of the prefix, 44 of base64 for a 32-byte digest, and the closing
    // quote.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(hash.substr(0, 8), "'sha256-");
    EXPECT_EQ(hash.back(), '\'');
  }
}

TEST(PageAssets, TheDocumentRefersToTheEmbeddedFiles) {
  const shell::AssetSource& assets = shell::page_assets();
  auto index = shell::decode_page_file(*shell::find_page_file(assets, "/index.html"));
  ASSERT_OK(index);
  EXPECT_NE(index->find("<title>Olvane Tamberk</title>"), std::string::npos);
  EXPECT_NE(index->find("<div id=\"root\"></div>"), std::string::npos);
  for (const shell::PageFile& file : assets.files) {
    if (file.path == "/index.html" || file.path.find("/webview-") != std::string_view::npos)
      continue;
    // A path such as /assets/a.js is looked for as ./assets/a.js.
    std::string reference = ".";  // the page build writes relative references
    reference.append(file.path);
    EXPECT_NE(index->find(reference), std::string::npos) << file.path;
  }
}

TEST(PageAssets, LookUpByRequestPath) {
  const shell::AssetSource& assets = shell::page_assets();
  struct Case {
    std::string_view path;
    std::string_view found;  // empty: no file
  };
  // Only "/" stands for another name. Other paths must match an entry exactly: a missing leading
  // slash, a bare folder or a ".." finds nothing, as no path is normalised first.
  const Case cases[] = {
      {"/", "/index.html"}, {"/index.html", "/index.html"}, {"/index.htm", ""}, {"/assets/", ""},
      {"index.html", ""},   {"/../index.html", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const shell::PageFile* file = shell::find_page_file(assets, c.path);
    // A null result is turned into empty text, so found and missing rows share one comparison.
    EXPECT_EQ(file != nullptr ? file->path : "", c.found);
  }
}

TEST(PageAssets, ADamagedStreamIsRefusedNotServed) {
  const shell::PageFile& real = shell::page_assets().files[0];
  // Half the stream with the true size: decoding can't reach the end.
  std::vector<unsigned char> cut(real.brotli.begin(), real.brotli.begin() + real.brotli.size() / 2);
  const shell::PageFile truncated{real.path, real.content_type, cut, real.size};
  EXPECT_ERR_TEXT(shell::decode_page_file(truncated),
                  "the embedded page file /index.html is damaged");
  // Here the stream is whole and only the recorded size is one byte short, so the decoder has to
  // check the length as well; both kinds of damage give the same message.
  const shell::PageFile wrong_size{real.path, real.content_type, real.brotli, real.size - 1};
  EXPECT_ERR_TEXT(shell::decode_page_file(wrong_size),
                  "the embedded page file /index.html is damaged");
}

}  // namespace
}  // namespace ot::test
