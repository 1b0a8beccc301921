// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/sfv.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/expected.h"
#include "support/sandbox.h"

namespace ot::core {
namespace {

using namespace std::string_literals;

// Fills n bytes from a cycle of 251 values (7, 38, 69, ...). As 251 is prime, no power-of-two
// chunk size is a multiple of the cycle: 262144 leaves a remainder of 100, so the second 256 KiB
// chunk starts 100 steps further on than the first. Chunks read twice, skipped or joined in the
// wrong order therefore change the digest, which a file of one repeated byte would not show.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) % 251);
  return s;
}

class ChecksumTest : public test::SandboxedTest {};

// Writes each content to a file and demands the same digests from the single-kind function and
// from the one that computes all three together, so the two routes cannot drift apart.
TEST_F(ChecksumTest, DigestVectorsAgreeForEachKindAndAllAtOnce) {
  // The expected digests are views of literals, but the content is an owned string because several
  // are built at run time. The comparison is exact, so letter case counts: CRC-32 in upper case,
  // MD5 and SHA-1 in lower case.
  struct Case {
    std::string_view name;
    std::string content;
    std::string_view crc32, md5, sha1;
  };
  // The sizes sit on and around chunk borders. 3000001 bytes are two chunks of 1 MiB and 902849
  // bytes over, or eleven of 256 KiB and 116417 over; 10000001 bytes need ten chunks of 1 MiB, the
  // last one partial. A new expected value must come from another tool, not from the functions
  // tested here.
  const Case cases[] = {
      {"empty", "", "00000000", "d41d8cd98f00b204e9800998ecf8427e",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "352441C2", "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"check string", "123456789", "CBF43926", "25f9e794323b453885f5181f1b624d0b",
       "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      // One byte past the read buffer.
      {"65537 bytes", std::string(65536, 'a') + "b", "5C7F20E5", "26699477617ad3fc62ab1edd0e5d69c2",
       "041808bdf43463e610a67291092632c556dee6c7"},
      // Just short of the threaded paths, then the smallest file they take, a whole number of
      // the chunks each reads in (256 KiB for CRC-32 alone, 1 MiB for the others).
      {"1 MiB less a byte", pattern(1'048'575), "DCBB1FC5", "31178ebb4f8c7550acb10a20787be513",
       "ba379837f7654eb60bbb5b78b95b0339305ca374"},
      {"1 MiB", pattern(1'048'576), "31BD5F80", "135194bb26b3ecdb6693b6610b5f81cd",
       "dd5cbac619a0cb380af91bb7ae047aece6523c1a"},
      {"5 x 256 KiB", pattern(1'310'720), "04C96284", "c0954e0992890e5dfbbb5919b38cb240",
       "bb33aec5630327e03ce97588ef2e189630a2d740"},
      {"2 MiB", pattern(2'097'152), "2BDC2B56", "12381e63efa8e95c7fe6280f1c2d316d",
       "bfc59408d468d8a2aa065e5115d9e012879fba37"},
      // Large enough for the threaded paths, and not a whole number of their chunks.
      {"3000001 bytes", pattern(3'000'001), "2AAE62C4", "53ca940c092b67b4dec1a7f4a63165ad",
       "cc9d645a831e70c9b26018b5a795a49a55fe6292"},
      // Enough chunks that the reader comes round its ring of buffers more than once.
      {"10000001 bytes", pattern(10'000'001), "680120AE", "00d66020f41dcd0cbd2f0b61cb91555c",
       "1735f55c86ddab2975db85b336f1bba210a2a48f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so it must not contain a slash.
    const auto path = sandbox_.write(std::string(c.name), c.content).string();
    EXPECT_VALUE(compute_checksum(path, ChecksumKind::Crc32), std::string(c.crc32));
    EXPECT_VALUE(compute_checksum(path, ChecksumKind::Md5), std::string(c.md5));
    EXPECT_VALUE(compute_checksum(path, ChecksumKind::Sha1), std::string(c.sha1));
    const auto all = compute_all_checksums(path);
    ASSERT_OK(all);
    EXPECT_EQ(all->crc32, c.crc32);
    EXPECT_EQ(all->md5, c.md5);
    EXPECT_EQ(all->sha1, c.sha1);
  }
}

// CRC-32 alone reads a large file on as many threads as the processors it may run on (up to a
// few); the sum must not depend on how many that is, or on which thread reads which chunk.
TEST_F(ChecksumTest, Crc32IsTheSameOnAnyNumberOfProcessors) {
  // The processors this thread may use, which can be fewer than the machine has, in a container
  // for example.
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  // Processor numbers may have gaps, so the loop collects the numbers that are set and stops once
  // it has them all. A mask with 2 and 5 gives {2, 5} and ends after c = 5.
  for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cpus.size()) < CPU_COUNT(&all); ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  const auto three_mb = sandbox_.write("3000001 bytes", pattern(3'000'001)).string();
  const auto ten_mb = sandbox_.write("10000001 bytes", pattern(10'000'001)).string();
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, cpus.size()}) {
    // Counts the machine cannot offer are passed over. With two processors the rounds are 1 and 2,
    // then 3 is skipped, and the last round repeats 2.
    if (count > cpus.size()) continue;
    SCOPED_TRACE(testing::Message() << count << " processors");
    // The outer optional stays empty if the thread never got as far as computing; the inner
    // expected holds the checksum or its error text.
    std::optional<tl::expected<std::string, std::string>> small, large;
    // On a thread of its own, so that the test's other threads keep every processor.
    std::thread([&] {
      // The mask starts uninitialised, so it must be cleared before single bits are set.
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
      // Pid 0 means the calling thread only, and on Linux the threads it starts later inherit its
      // mask, so readers started by compute_checksum are confined too. On failure the lambda just
      // returns: the empty optionals report it after the join.
      if (::sched_setaffinity(0, sizeof some, &some) != 0) return;
      small = compute_checksum(three_mb, ChecksumKind::Crc32);
      large = compute_checksum(ten_mb, ChecksumKind::Crc32);
    }).join();
    // Checked before the dereferences below; it fails if the mask could not be set.
    ASSERT_TRUE(small && large);
    EXPECT_VALUE(*small, "2AAE62C4"s);
    EXPECT_VALUE(*large, "680120AE"s);
  }
}

TEST_F(ChecksumTest, FilesThatCannotBeReadGiveTheSystemText) {
  const auto dir = sandbox_ / "folder";
  std::filesystem::create_directory(dir);
  const auto fifo = sandbox_ / "pipe.mkv";
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string_view name;
    std::string path;
    std::string_view error;
  };
  // The numbers in the system texts are Linux's errno values, ENOENT 2 and EISDIR 21. Files under
  // /proc call themselves regular in their mode, so a check of the file type alone would let them
  // through. The s suffix on the last path keeps the bytes after the NUL; as a plain literal it
  // would end at "a".
  const Case cases[] = {
      {"missing", (sandbox_ / "absent.mkv").string(), "No such file or directory (os error 2)"},
      {"folder", dir.string(), "Is a directory (os error 21)"},
      // Neither may block or read forever.
      {"fifo", fifo.string(), "not a regular file"},
      {"device", "/dev/zero", "not a regular file"},
      // "Regular" files of the kernel's: one as large as the address space, one small.
      {"proc file", "/proc/self/pagemap", "not a regular file"},
      {"small proc file", "/proc/version", "not a regular file"},
      {"nul in path", "a\0b.mkv"s, "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both functions must refuse a path with the same words.
    EXPECT_ERR_TEXT(compute_checksum(c.path, ChecksumKind::Md5), std::string(c.error));
    EXPECT_ERR_TEXT(compute_all_checksums(c.path), std::string(c.error));
  }
}

TEST(ChecksumFile, BuildWritesEachDialectByteForByte) {
  struct Case {
    std::string_view name;
    std::vector<ChecksumEntry> entries;
    ChecksumKind kind;
    std::string_view text;
  };
  // SFV has a header even with no entries, puts the name first and upper-cases the checksum; the
  // other kinds have no header, put the checksum first and lower-case it. An escaped name is
  // announced by a backslash before the checksum: a\b.mkv with AB becomes \ab, two blanks,
  // a\\b.mkv. Lines without such a name carry no mark, even in the same file.
  const Case cases[] = {
      {"sfv empty", {}, ChecksumKind::Crc32, "; Generated by Olvane Tamberk\n"},
      {"sfv upper-cases",
       {{"a.mkv", "1a2b3c4d"}},
       ChecksumKind::Crc32,
       "; Generated by Olvane Tamberk\na.mkv 1A2B3C4D\n"},
      {"sfv keeps order and duplicates",
       {{"b c.mkv", "FFFFFFFF"}, {"a.mkv", "00000000"}, {"a.mkv", "00000000"}},
       ChecksumKind::Crc32,
       "; Generated by Olvane Tamberk\nb c.mkv FFFFFFFF\na.mkv 00000000\na.mkv 00000000\n"},
      {"md5 empty", {}, ChecksumKind::Md5, ""},
      {"md5 lower-cases", {{"a.mkv", "ABC"}}, ChecksumKind::Md5, "abc  a.mkv\n"},
      {"sha1 two lines",
       {{"x/y.mp4", "DA39"}, {"é.mkv", "ff"}},
       ChecksumKind::Sha1,
       "da39  x/y.mp4\nff  é.mkv\n"},
      // As md5sum writes such names; SFV has no escapes.
      {"md5 escaped names",
       {{"a\\b.mkv", "AB"}, {"two\nlines\r.mkv", "cd"}, {"plain.mkv", "ef"}},
       ChecksumKind::Md5,
       "\\ab  a\\\\b.mkv\n\\cd  two\\nlines\\r.mkv\nef  plain.mkv\n"},
      {"sfv leaves a backslash alone",
       {{"a\\b.mkv", "ab"}},
       ChecksumKind::Crc32,
       "; Generated by Olvane Tamberk\na\\b.mkv AB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_checksum_file(c.entries, c.kind), c.text);
  }
}

TEST(ChecksumFile, WriterOutputParsesBackToTheSameEntries) {
  // Upper-case checksums, because the SFV writer and parser both produce upper case; others would
  // come back changed and not compare equal.
  const std::vector<ChecksumEntry> entries = {
      {"My Show 01.mkv", "1A2B3C4D"}, {"sub/Ünïcødé name.mp4", "DEADBEEF"}, {"a.mkv", "00000000"}};
  EXPECT_EQ(
      parse_checksum_file(build_checksum_file(entries, ChecksumKind::Crc32), ChecksumKind::Crc32),
      entries);
  // The same entries in the lower case that the MD5 and SHA-1 dialect produces.
  std::vector<ChecksumEntry> lower = entries;
  for (auto& e : lower) e.checksum = text::to_lower(e.checksum);
  // Names that only the escaped form carries.
  lower.push_back({"back\\slash\\\\n.mkv", "1"});
  // Written raw, the line feeds would cut this entry into several lines.
  lower.push_back({"line\nfeed\r\n.mkv", "2"});
  // A backslash and the letter n stand beside a backslash and a real line feed. In the file that
  // reads both\\n\\\nlines.mkv, which only comes back right if the escapes are taken in pairs from
  // the left; replacing every \n first would turn the letter n into a line feed.
  lower.push_back({"both\\n\\\nlines.mkv", "3"});
  EXPECT_EQ(parse_checksum_file(build_checksum_file(lower, ChecksumKind::Md5), ChecksumKind::Md5),
            lower);
  EXPECT_EQ(parse_checksum_file(build_checksum_file(lower, ChecksumKind::Sha1), ChecksumKind::Sha1),
            lower);
}

TEST(ChecksumFile, SfvLines) {
  struct Case {
    std::string_view name, text;
    std::vector<ChecksumEntry> entries;
  };
  // The line is trimmed, then its last word is the checksum and what stands before it is the name,
  // so blanks inside a name survive. A line of a single word has no name and gives no entry. White
  // space and upper-casing follow Unicode: U+3000 separates, and ß becomes SS.
  const Case cases[] = {
      {"blank and comment lines", "   \n;x\n; Generated by Olvane Tamberk\n", {}},
      {"no white space", "NOHASH\n", {}},
      {"name with spaces, CRLF",
       "name with spaces   deadbeef\r\n",
       {{"name with spaces", "DEADBEEF"}}},
      {"surrounding white space", "\t a.mkv 1a2b3c4d \t\n", {{"a.mkv", "1A2B3C4D"}}},
      {"last line without line feed", "a.mkv 1\nb.mkv 2", {{"a.mkv", "1"}, {"b.mkv", "2"}}},
      {"only a checksum after white space", " 1A2B3C4D\n", {}},
      {"unicode white space separates",
       "a.mkv\u3000abc\nb.mkv\u00A0def\n",
       {{"a.mkv", "ABC"}, {"b.mkv", "DEF"}}},
      {"full upper-casing", "a.mkv straße\n", {{"a.mkv", "STRASSE"}}},
      {"comment only at the start", "a;b.mkv 1\n", {{"a;b.mkv", "1"}}},
      {"byte-order mark", "\xEF\xBB\xBF; header\na.mkv 1\n", {{"a.mkv", "1"}}},
      {"byte-order mark before an entry",
       "\xEF\xBB\xBF"
       "a.mkv 1\n",
       {{"a.mkv", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialect's own parser and the dispatch by kind must agree.
    EXPECT_EQ(parse_sfv(c.text), c.entries);
    EXPECT_EQ(parse_checksum_file(c.text, ChecksumKind::Crc32), c.entries);
  }
}

TEST(ChecksumFile, HashsumLines) {
  struct Case {
    std::string_view name, text;
    std::vector<ChecksumEntry> entries;
  };
  // Here the first white space ends the checksum, and the rest is the name, less one star if it
  // has one: "abc  **x" gives *x. An empty checksum or an empty name drops the line. Escapes count
  // only after a leading backslash, and then an unknown or unfinished one drops the whole line
  // rather than giving a wrong name. A byte-order mark on a later line is ordinary text and stays
  // in the checksum.
  const Case cases[] = {
      {"two blanks", "d41d8cd9  a.mkv\n", {{"a.mkv", "d41d8cd9"}}},
      {"leading blank", " d41d  x\n", {}},
      {"binary-mode mark", "abc *file.iso\n", {{"file.iso", "abc"}}},
      {"only one mark removed", "abc  **x\n", {{"*x", "abc"}}},
      {"mark alone", "abc *\n", {}},
      {"trailing blanks, lower-cased", "ABC  x  \n", {{"x", "abc"}}},
      {"no comment syntax", ";x y\n", {{"y", ";x"}}},
      {"no white space", "abc\n", {}},
      {"spaces inside the name", "abc  My Show 01.mkv\r\n", {{"My Show 01.mkv", "abc"}}},
      {"tab separates", "abc\tx\n", {{"x", "abc"}}},
      {"blank lines", "\n\n  \n", {}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "abc  a.mkv\n",
       {{"a.mkv", "abc"}}},
      {"byte-order mark only at the start",
       "abc  a.mkv\n\xEF\xBB\xBF"
       "def  b.mkv\n",
       {{"a.mkv", "abc"},
        {"b.mkv",
         "\xEF\xBB\xBF"
         "def"}}},
      // md5sum's escaped names: the line starts with a backslash.
      {"escaped backslash", "\\abc  a\\\\b.mkv\n", {{"a\\b.mkv", "abc"}}},
      {"escaped line feed and carriage return", "\\abc *x\\ny\\r.mkv\n", {{"x\ny\r.mkv", "abc"}}},
      {"no mark, no escapes", "abc  a\\\\b\\n.mkv\n", {{"a\\\\b\\n.mkv", "abc"}}},
      {"unknown escape", "\\abc  a\\tb.mkv\n", {}},
      {"backslash at the end", "\\abc  a.mkv\\\n", {}},
      {"mark alone", "\\\n\\  a.mkv\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_hashsum(c.text), c.entries);
    // MD5 and SHA-1 share this dialect; the length of the checksum is not checked, as "abc" passes
    // for both.
    EXPECT_EQ(parse_checksum_file(c.text, ChecksumKind::Md5), c.entries);
    EXPECT_EQ(parse_checksum_file(c.text, ChecksumKind::Sha1), c.entries);
  }
}

TEST(ChecksumFile, DialectFollowsTheKindNotTheContent) {
  const std::string sfv = "; Generated by Olvane Tamberk\na.mkv 1A2B3C4D\n";
  // Read as MD5, each line splits at its first blank, so the header becomes an entry with the
  // checksum ";" and the SFV entry comes out with name and checksum exchanged.
  EXPECT_EQ(
      parse_checksum_file(sfv, ChecksumKind::Md5),
      (std::vector<ChecksumEntry>{{"Generated by Olvane Tamberk", ";"}, {"1A2B3C4D", "a.mkv"}}));
}

class VerifyTest : public test::SandboxedTest {};

// Runs a shell command in `dir`; its standard output, and its exit status in `status`.
std::string shell_output(const std::filesystem::path& dir, const std::string& command,
                         int& status) {
  // The && keeps the command from running in the wrong folder if cd fails.
  const std::string line = "cd '" + dir.string() + "' && " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  // Leaves status untouched, so the caller starts it at -1 to notice this.
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  // Appends by count, not up to a NUL; fread gives 0 at the end of the output.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // Waits for the command. The value is a raw wait status, not the exit code (exit 1 arrives as
  // 256), so compare it with 0 only.
  status = ::pclose(pipe);
  return out;
}

TEST_F(VerifyTest, FilesOfMd5sumAndSha1sumWithEscapedNamesRoundTrip) {
  // Non-zero if either tool is missing, since && joins the two lookups.
  if (std::system("command -v md5sum >/dev/null && command -v sha1sum >/dev/null") != 0) {
    GTEST_SKIP() << "md5sum and sha1sum (coreutils) are not installed";
  }
  const std::vector<std::string> names = {"back\\slash.mkv", "line\nfeed.mkv",
                                          "carriage\rreturn.mkv", "both\\n\\\nlines.mkv",
                                          "plain name.mkv"};
  // Each file contains its own name, so the digests differ and a name decoded to the wrong file
  // shows up as a mismatch.
  for (const auto& name : names) sandbox_.write(name, name);
  for (const auto& [kind, tool] :
       {std::pair{ChecksumKind::Md5, "md5sum"}, std::pair{ChecksumKind::Sha1, "sha1sum"}}) {
    SCOPED_TRACE(tool);
    // Theirs, read by us.
    int status = -1;
    // The pattern leaves out ours.sum, which the MD5 round has already written when the SHA-1
    // round starts.
    const std::string theirs =
        shell_output(sandbox_.root(), std::string(tool) + " -- *.mkv", status);
    ASSERT_EQ(status, 0);
    const auto entries = parse_checksum_file(theirs, kind);
    std::vector<std::string> read_names;
    for (const auto& e : entries) read_names.push_back(e.name);
    // Compared as sets, because the shell sorts the names its own way.
    EXPECT_EQ(std::set<std::string>(read_names.begin(), read_names.end()),
              std::set<std::string>(names.begin(), names.end()));
    for (const auto& r : verify_entries(entries, sandbox_.root(), kind)) {
      EXPECT_EQ(r.status, VerifyStatus::Ok) << r.file_name;
    }
    // Ours, checked by them.
    std::vector<ChecksumEntry> ours;
    for (const auto& name : names) {
      const auto sum = compute_checksum((sandbox_ / name).string(), kind);
      ASSERT_OK(sum);
      // Names are stored relative to the sandbox, where the tool is run.
      ours.push_back({name, *sum});
    }
    sandbox_.write("ours.sum", build_checksum_file(ours, kind));
    // Standard error joins the report, so warnings about malformed lines are counted and shown
    // too.
    const std::string report =
        shell_output(sandbox_.root(), std::string(tool) + " -c ours.sum 2>&1", status);
    EXPECT_EQ(status, 0) << report;
    // One line for each of the five names. A warning, or a line feed printed unescaped, would make
    // more.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5) << report;
    EXPECT_EQ(report.find("FAILED"), std::string::npos) << report;
  }
}

TEST_F(VerifyTest, StatusesPerEntryInOrder) {
  sandbox_.write("abc.mkv", "abc");  // CRC-32 352441C2
  sandbox_.write("sub/dir/abc.mkv", "abc");
  // An absolute path on the right of a path join discards the left side, so this entry is found
  // whatever the base folder.
  const auto absolute = sandbox_.write("elsewhere/x.bin", "123456789");  // CBF43926
  std::filesystem::create_directory(sandbox_ / "folder.mkv");
  ASSERT_EQ(::mkfifo((sandbox_ / "pipe.mkv").c_str(), 0600), 0);
  // Runs parallel to the want table below: result i belongs to entry i, so a new entry needs its
  // row at the same position there.
  const std::vector<ChecksumEntry> entries = {
      {"abc.mkv", "352441c2"},  // case does not matter
      {"abc.mkv", "352441C2"},  // listed twice: two results
      {"abc.mkv", "00000000"},  // differs
      {"absent.mkv", "352441C2"},
      {"sub/dir/abc.mkv", "352441C2"},     // reaches into subfolders
      {absolute.string(), "CBF43926"},     // replaces the base
      {"folder.mkv", "00000000"},          // not read
      {"pipe.mkv", "00000000"},            // not opened, so no hang
      {"/dev/zero", "00000000"},           // never read
      {"/proc/self/pagemap", "00000000"},  // a kernel file of 256 GiB: never read
      {"sub\\dir\\abc.mkv", "352441C2"},   // a backslash is an ordinary character
      {"a\0b"s, "00000000"},
  };
  const auto started = std::chrono::steady_clock::now();
  const auto results = verify_entries(entries, sandbox_.root(), ChecksumKind::Crc32);
  // Catches a read that ends but takes far too long; one that never ends would hang the test
  // before this line.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  struct Want {
    std::optional<std::string> actual;
    VerifyStatus status;
  };
  // Missing stands for everything that could not be read, not only absent files: the folder, the
  // pipe, the device, the kernel file and the name with a NUL all give it, with no actual
  // checksum. A mismatch keeps the computed one.
  const Want want[] = {
      {"352441C2", VerifyStatus::Ok},        {"352441C2", VerifyStatus::Ok},
      {"352441C2", VerifyStatus::Mismatch},  {std::nullopt, VerifyStatus::Missing},
      {"352441C2", VerifyStatus::Ok},        {"CBF43926", VerifyStatus::Ok},
      {std::nullopt, VerifyStatus::Missing}, {std::nullopt, VerifyStatus::Missing},
      {std::nullopt, VerifyStatus::Missing}, {std::nullopt, VerifyStatus::Missing},
      {std::nullopt, VerifyStatus::Missing}, {std::nullopt, VerifyStatus::Missing},
  };
  // Stops the test here on a wrong count, as the loop indexes all three lists with i.
  ASSERT_EQ(results.size(), entries.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].file_name, entries[i].name);
    // The checksum comes back as it was listed: the first entry keeps 352441c2 though its actual
    // value is 352441C2.
    EXPECT_EQ(results[i].expected, entries[i].checksum);
    EXPECT_EQ(results[i].actual, want[i].actual);
    EXPECT_EQ(results[i].status, want[i].status);
  }
}

TEST(FileNameOf, LastComponentOrTheWholePath) {
  struct Case {
    std::string_view path, name;
  };
  // Trailing slashes and "." parts are passed over, so a/b/. gives b. A path that ends in ".." or
  // has no named part has no file name, and the whole path is returned instead of an empty text.
  const Case cases[] = {
      {"/media/tv/a.mkv", "a.mkv"},
      {"a.mkv", "a.mkv"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"a/./b", "b"},
      {"/", "/"},
      {"", ""},
      {"a/..", "a/.."},
      {"..", ".."},
      {".", "."},
      {"//srv//x y.mp4", "x y.mp4"},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name_of(c.path), c.name);
  }
  // The byte E9 alone is not valid UTF-8; it is replaced by U+FFFD, the bytes EF BF BD, so the
  // result is valid text.
  EXPECT_EQ(file_name_of("dir/caf\xE9.mkv"), "caf\xEF\xBF\xBD.mkv");
}

TEST(ChecksumRecords, JsonShapes) {
  // Compared as text, so the order of the keys is fixed as well. An absent value is written as
  // null, not left out.
  EXPECT_EQ(
      json::to_compact(to_json(ChecksumOutcome{"/a/b.mkv", "b.mkv", "1A2B3C4D", std::nullopt})),
      R"({"path":"/a/b.mkv","name":"b.mkv","checksum":"1A2B3C4D","error":null})");
  EXPECT_EQ(json::to_compact(
                to_json(NamingHashOutcome{"x", std::nullopt, std::nullopt, std::nullopt, "boom"})),
            R"({"path":"x","crc32":null,"md5":null,"sha1":null,"error":"boom"})");
  // One result for each status, to pin its spelling; keys are in camel case.
  const VerifyOutcome outcome{"/d",
                              {{"a", "1", "1", VerifyStatus::Ok},
                               {"b", "2", std::nullopt, VerifyStatus::Missing},
                               {"c", "3", "4", VerifyStatus::Mismatch}}};
  EXPECT_EQ(
      json::to_compact(to_json(outcome)),
      R"({"baseDir":"/d","results":[{"fileName":"a","expected":"1","actual":"1","status":"ok"},)"
      R"({"fileName":"b","expected":"2","actual":null,"status":"missing"},)"
      R"({"fileName":"c","expected":"3","actual":"4","status":"mismatch"}]})");
}

TEST(ChecksumRecords, KindAndRowParsing) {
  // Each kind must survive the trip through its JSON form.
  for (const auto kind : {ChecksumKind::Crc32, ChecksumKind::Md5, ChecksumKind::Sha1}) {
    EXPECT_VALUE(parse_checksum_kind(to_json(kind)), kind);
  }
  EXPECT_EQ(checksum_extension(ChecksumKind::Crc32), "sfv");
  EXPECT_EQ(checksum_extension(ChecksumKind::Md5), "md5");
  EXPECT_EQ(checksum_extension(ChecksumKind::Sha1), "sha1");
  // Kinds are matched with regard to case, and a value that is not a string is an error, not an
  // exception.
  EXPECT_FALSE(parse_checksum_kind(Json("CRC32")).has_value());
  EXPECT_FALSE(parse_checksum_kind(Json(3)).has_value());

  // Unknown fields are ignored, and the checksum keeps its case.
  const auto row =
      parse_checksum_file_row(Json::parse(R"({"name":"a.mkv","checksum":"ab","extra":1})"));
  ASSERT_OK(row);
  EXPECT_EQ(row->name, "a.mkv");
  EXPECT_EQ(row->checksum, "ab");
  EXPECT_ERR_TEXT(parse_checksum_file_row(Json::parse(R"({"name":"a.mkv"})")),
                  "missing field `checksum`");
  // A field of the wrong type is refused, not converted to text.
  EXPECT_FALSE(parse_checksum_file_row(Json::parse(R"({"name":1,"checksum":"ab"})")).has_value());
}

}  // namespace
}  // namespace ot::core
