// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps one service's requests within the rate its maintainers publish, so that a library of a
// few hundred shows is looked up without a refusal rather than waited out after one. One pacer
// per service serves every client of it in the process (Fetch Data, the episode browser,
// subtitle search, the command line): their requests count together.
//
// A request takes a turn before it is sent and gives it back when its reply is in. At most
// `requests` turns are taken in any `window`, counted from the moment each reply came back:
// the service counts a request when it arrives, which is never later than its reply, so a new
// one sent a whole window after an earlier reply can never make the service see more than its
// limit, however the connection's set-up time varies between them. The first `requests` turns
// never wait.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "core/web/http.h"  // RequestStop

namespace ot::core::web {

struct PaceLimit {
  std::size_t requests = 0;             // at most this many…
  std::chrono::milliseconds window{0};  // …in any window this long
};

// The limits the services publish. OMDb's is per day and has none here.
inline constexpr PaceLimit kTvmazeLimit{20, std::chrono::seconds(10)};
inline constexpr PaceLimit kOpensubtitlesLimit{40, std::chrono::seconds(10)};
inline constexpr PaceLimit kTmdbLimit{40, std::chrono::seconds(1)};

class RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestPacer(PaceLimit limit) : limit_(limit) {}
  RequestPacer(const RequestPacer&) = delete;
  RequestPacer& operator=(const RequestPacer&) = delete;

  // Held while one request is sent; giving it back notes when the reply came.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : pacer_(other.pacer_) { other.pacer_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (pacer_ != nullptr) pacer_->give_back();
    }

   private:
    friend class RequestPacer;
    explicit Turn(RequestPacer* pacer) : pacer_(pacer) {}
    RequestPacer* pacer_;
  };

  // Waits until one more request fits the limit. A stop ends the wait early; the request then
  // fails at once with its send error, as every request after a stop does.
  [[nodiscard]] Turn take_turn(const RequestStop& stop);

  [[nodiscard]] PaceLimit limit() const { return limit_; }

 private:
  void give_back();

  const PaceLimit limit_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<Clock::time_point>
      replies_;          // of the turns given back within the window, oldest first
  std::size_t out_ = 0;  // turns taken and not given back
};

// The pacer of each service, or none (OMDb).
struct Pacers {
  std::shared_ptr<RequestPacer> tmdb;
  std::shared_ptr<RequestPacer> tvmaze;
  std::shared_ptr<RequestPacer> opensubtitles;
};

// The process's pacers, at the services' published limits; the same ones on every call.
[[nodiscard]] const Pacers& process_pacers();

}  // namespace ot::core::web
