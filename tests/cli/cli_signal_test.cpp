// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line rename mode stopped part-way: by Ctrl-C, SIGTERM, the terminal closing or
// SIGQUIT, by a second signal, by its output going away or filling its disk. Whatever happens,
// every file is in exactly one place, no temporary copy is left, and the report tells what was
// carried out.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "support/sandbox.h"
#include "support/small_fs.h"

namespace ot::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The program running with its standard output and error on pipes that the test reads only
// when it wants to: a full output pipe holds the run at a known point.
class Child {
 public:
  // `ignored`: signals the program starts with set to be ignored, as under nohup.
  Child(const std::vector<std::string>& args, const ProcessOptions& o,
        const std::vector<int>& ignored = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    // The smallest pipe: the run blocks on its first block of report lines.
    (void)::fcntl(out[1], F_SETPIPE_SZ, 4096);
    const std::string program = program_path();
    std::vector<char*> argv = program_argv(program, args);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const int sig : ignored) ::signal(sig, SIG_IGN);
      exec_program(program, argv, o);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    close_out();
    if (err_ >= 0) ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && out_ >= 0; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // Waits (up to 30 s) until the output pipe is full, the run blocked writing to it. The run's
  // first line comes alone, and a block written after it fills the pipe only once that line is
  // read: it is, once, and kept for finish.
  [[nodiscard]] bool wait_until_output_full() {
    const int capacity = ::fcntl(out_, F_GETPIPE_SZ);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool read_first = false;
    while (std::chrono::steady_clock::now() < until) {
      int queued = 0;
      if (::ioctl(out_, FIONREAD, &queued) == 0 && queued >= capacity) return true;
      if (!read_first && queued > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string first(static_cast<std::size_t>(capacity), '\0');
        const ssize_t n = ::read(out_, first.data(), first.size());
        if (n > 0) head_.append(first.data(), static_cast<std::size_t>(n));
        read_first = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Stops the child where it is (SIGSTOP) and waits until it is stopped.
  void freeze() const {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
  }
  void thaw() const { ::kill(pid_, SIGCONT); }

  void close_out() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // Reads both streams to their end and waits for the exit.
  ProcessResult finish() {
    ProcessResult r;
    r.out = head_;
    if (out_ >= 0) r.out += drain(out_);
    r.err = drain(err_);
    r.code = wait();
    return r;
  }

 private:
  static std::string drain(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return text;
      }
    }
  }
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string head_;  // what was read before finish
  bool waited_ = false;
};

class CliSignal : public SandboxedTest {
 protected:
  static constexpr int kFiles = 3000;

  void SetUp() override {
    fs::create_directories(work());
    fs::create_directories(config());
  }
  fs::path work() const { return sandbox_ / "work"; }
  fs::path config() const { return sandbox_ / "config"; }
  ProcessOptions options() const { return {work(), config()}; }

  static std::string name(int i) { return fmt::format("f{:05}", i); }
  void make_files() const {
    for (int i = 0; i < kFiles; ++i) sandbox_.write("work/" + name(i) + ".mkv", name(i));
  }
  // Moves each fNNNNN.mkv to g-fNNNNN.mkv.
  static std::vector<std::string> move_args() { return {"-rename", "--format", "g-{name}", "."}; }

  // Every file in exactly one place, the moved ones a leading run of the plan; their count.
  int check_moved_files() const {
    int moved = 0;
    for (int i = 0; i < kFiles; ++i) {
      const bool old_there = fs::exists(work() / (name(i) + ".mkv"));
      const bool new_there = fs::exists(work() / ("g-" + name(i) + ".mkv"));
      EXPECT_NE(old_there, new_there) << name(i);
      if (new_there) {
        EXPECT_EQ(moved, i) << "moved out of order: " << name(i);
        ++moved;
      }
    }
    return moved;
  }
  static std::string moved_line(int i) {
    return fmt::format("./{0}.mkv  ->  ./g-{0}.mkv\n", name(i));
  }
  static std::string moved_lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += moved_line(i);
    return lines;
  }
  // Names in the work folder that a copy writes before it is complete.
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(work())) {
      const std::string n = e.path().filename();
      if (n.starts_with(".") && n.find(".tmp-") != std::string::npos) found.push_back(n);
    }
    return found;
  }
};

// The first SIGINT, SIGTERM, SIGHUP or SIGQUIT stops the plan after the file in hand; the lines
// of the files carried out and the summary are all there, and the exit code tells which signal
// it was.
TEST_F(CliSignal, TheFirstSignalStopsThePlanAndReportsWhatWasDone) {
  struct Case {
    int sig;
    int code;
  };
  for (const Case c :
       {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGQUIT, 131}}) {
    SCOPED_TRACE(strsignal(c.sig));
    for (const auto& e : fs::directory_iterator(work())) fs::remove(e.path());
    make_files();
    Child child(move_args(), options());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_until_output_full());
    child.signal(c.sig);
    const auto r = child.finish();
    EXPECT_EQ(r.code, c.code);
    const int moved = check_moved_files();
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, kFiles);
    EXPECT_EQ(r.out, moved_lines(moved) +
                         fmt::format("{} renamed, 0 unchanged, 0 skipped, 0 failed\n", moved));
    EXPECT_EQ(r.err, "");
  }
}

// A second signal ends the run at once: no summary, but still no file in two places or none.
TEST_F(CliSignal, ASecondSignalEndsTheRunAtOnce) {
  struct Case {
    int first, second, code;
  };
  for (const Case c : {Case{SIGINT, SIGTERM, 143}, Case{SIGHUP, SIGQUIT, 131}}) {
    SCOPED_TRACE(fmt::format("{} then {}", strsignal(c.first), strsignal(c.second)));
    for (const auto& e : fs::directory_iterator(work())) fs::remove(e.path());
    make_files();
    Child child(move_args(), options());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_until_output_full());
    child.signal(c.first);
    // The run is still held by its full output, so the second one meets it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.signal(c.second);
    const auto r = child.finish();
    EXPECT_EQ(r.code, c.code);
    const int moved = check_moved_files();
    EXPECT_LT(moved, kFiles);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("renamed, 0 unchanged")));
    // What reached the output is the start of the report of what was done.
    EXPECT_TRUE(moved_lines(moved).starts_with(r.out));
  }
}

// Started under nohup (the terminal's signals set to be ignored), the run is meant to outlive
// the terminal: those signals stay ignored and every file is renamed.
TEST_F(CliSignal, ASignalTheCallerIgnoresStaysIgnored) {
  make_files();
  Child child(move_args(), options(), {SIGHUP, SIGQUIT});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_until_output_full());
  child.signal(SIGHUP);
  child.signal(SIGQUIT);
  const auto r = child.finish();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(check_moved_files(), kFiles);
  EXPECT_EQ(r.out, moved_lines(kFiles) +
                       fmt::format("{} renamed, 0 unchanged, 0 skipped, 0 failed\n", kFiles));
}

// A reader that goes away (`| head`) stops the run like a signal, after the file in hand.
TEST_F(CliSignal, ClosedOutputStopsThePlan) {
  make_files();
  Child child(move_args(), options());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_until_output_full());
  child.close_out();
  const auto r = child.finish();
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Broken pipe"));
  const int moved = check_moved_files();
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, kFiles);
}

// A signal in the middle of a copy removes the partial copy at once; the first one still gets
// the summary, a second one after it ends the run there and then.
TEST_F(CliSignal, ASignalDuringACopyRemovesThePartialCopy) {
  constexpr std::size_t kSize = 256u << 20;
  {
    std::string block(1 << 20, '\0');
    std::ofstream big(work() / "big.mkv", std::ios::binary);
    for (std::size_t i = 0; i < kSize / block.size(); ++i) {
      block[i % block.size()] = static_cast<char>(i + 1);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  struct Case {
    std::vector<int> signals;
    std::set<int> codes;  // two signals that wait together may be taken in either order
    bool summary;
  };
  const Case cases[] = {{{SIGINT}, {130}, true},
                        {{SIGHUP}, {129}, true},
                        {{SIGQUIT}, {131}, true},
                        {{SIGINT, SIGTERM}, {130, 143}, false},
                        {{SIGHUP, SIGQUIT}, {129, 131}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} signal(s), the first {}", c.signals.size(), strsignal(c.signals[0])));
    bool judged = false;
    // The copy must be caught while it writes; a try that sees it only once done is repeated.
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
      fs::remove(work() / "copy.mkv");
      Child child({"-rename", "--action", "copy", "--format", "copy", "big.mkv"}, options());
      ASSERT_TRUE(child.started());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (temporary_files().empty() && !fs::exists(work() / "copy.mkv") &&
             std::chrono::steady_clock::now() < until) {
      }
      child.freeze();
      const bool writing = !temporary_files().empty();
      // Both signals are waiting when the run goes on: the second meets the first's stop.
      if (writing) {
        for (const int sig : c.signals) child.signal(sig);
      }
      child.thaw();
      const auto r = child.finish();
      if (!writing) continue;
      judged = true;
      EXPECT_TRUE(c.codes.contains(r.code)) << r.code;
      EXPECT_EQ(temporary_files(), std::vector<std::string>{});
      EXPECT_EQ(fs::file_size(work() / "big.mkv"), kSize);
      if (fs::exists(work() / "copy.mkv")) {
        // Caught only as the finished copy took its name: then it is a file carried out.
        EXPECT_EQ(fs::file_size(work() / "copy.mkv"), kSize);
        if (c.summary) {
          EXPECT_EQ(r.out,
                    "./big.mkv  ->  ./copy.mkv\n1 renamed, 0 unchanged, 0 skipped, 0 failed\n");
        }
      } else {
        EXPECT_EQ(r.out, c.summary ? "0 renamed, 0 unchanged, 0 skipped, 0 failed\n" : "");
      }
    }
    if (!judged) GTEST_SKIP() << "every copy was done before it could be caught part-way";
  }
}

// A report that can't be written stops the run after the file in hand, whatever the write error,
// and what standard output could not take is told on standard error: every file that moved is
// in the report somewhere. /dev/full takes nothing, so the run stops after its first file; a
// disk that fills part-way stops it where the report no longer fits.
TEST_F(CliSignal, AReportThatCannotBeWrittenStopsThePlanAndIsToldOnStandardError) {
  const auto check = [&](const ProcessResult& r, const std::string& written) {
    EXPECT_EQ(r.code, 1);
    const int moved = check_moved_files();
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, kFiles);
    EXPECT_TRUE(
        r.err.starts_with("error: couldn't write to standard output: No space left on "
                          "device (os error 28); the report goes on here\n"))
        << r.err.substr(0, 200);
    EXPECT_TRUE(
        r.err.ends_with(fmt::format("{} renamed, 0 unchanged, 0 skipped, 0 failed\n", moved)));
    for (int i = 0; i < moved; ++i) {
      if (written.find(moved_line(i)) == std::string::npos &&
          r.err.find(moved_line(i)) == std::string::npos) {
        ADD_FAILURE() << "nowhere in the report: " << name(i);
        break;
      }
    }
    return moved;
  };
  {
    SCOPED_TRACE("/dev/full");
    make_files();
    ProcessOptions o = options();
    o.stdout_path = "/dev/full";
    const auto r = run_program(move_args(), o);
    EXPECT_EQ(check(r, ""), 1);
  }
  {
    SCOPED_TRACE("a disk that fills part-way");
    for (const auto& e : fs::directory_iterator(work())) fs::remove(e.path());
    make_files();
    const fs::path small = sandbox_ / "small";
    fs::create_directories(small);
    // Room for about half the report's lines.
    const auto answer = run_on_small_file_system(small, 48 << 10, [&] {
      ::close(::open((small / "report.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ProcessOptions o = options();
      o.stdout_path = small / "report.txt";
      const auto r = run_program(move_args(), o);
      std::ifstream in(small / "report.txt");
      const std::string written((std::istreambuf_iterator<char>(in)), {});
      return nlohmann::json{{"code", r.code}, {"err", r.err}, {"written", written}}.dump();
    });
    if (!answer) GTEST_SKIP() << "this system doesn't let a test mount a tmpfs";
    const auto seen = nlohmann::json::parse(*answer, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << *answer;
    ProcessResult r;
    r.code = seen["code"].get<int>();
    r.err = seen["err"].get<std::string>();
    const auto written = seen["written"].get<std::string>();
    EXPECT_GT(written.size(), 0u);
    EXPECT_GT(check(r, written), 1);
  }
}

}  // namespace
}  // namespace ot::test
