// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests of the online commands share: a sandboxed configuration directory, the
// application handle's service endpoints pointed at loopback doubles, no proxy from the
// machine's environment, and a quick way to store settings.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "commands/runtime.h"
#include "core/json.h"
#include "core/web/endpoints.h"
#include "fakes.h"
#include "support/sandbox.h"

namespace ot::test {

class OnlineTest : public SandboxedTest {
 protected:
  OnlineTest() {
    // Nothing answers here: a test that forgets to point a service at its double fails loudly.
    point({"http://127.0.0.1:9/3", "http://127.0.0.1:9", "http://127.0.0.1:9",
           "http://127.0.0.1:9/api/v1"});
  }

  void point(core::web::Endpoints endpoints) { app_.services().endpoints = std::move(endpoints); }
  [[nodiscard]] core::web::Endpoints current() const { return app_.services().endpoints; }

  void store(const app::settings::StoredSettings& s) {
    ASSERT_TRUE(app::settings::save(app_, s).has_value());
  }

  // Sends one command through the dispatcher and waits for its answer.
  Outcome answer(const std::string& name, const core::Json& args) {
    auto d = dispatch(app_, runtime_, name, args);
    EXPECT_TRUE(d.handled);
    auto o = d.reply->wait(std::chrono::seconds(30));
    EXPECT_TRUE(o.has_value()) << "no answer";
    return o.value_or(Outcome{});
  }

  ScopedEnv env_[9] = {
      {"HTTP_PROXY", nullptr},  {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
      {"https_proxy", nullptr}, {"ALL_PROXY", nullptr},  {"all_proxy", nullptr},
      {"NO_PROXY", nullptr},    {"no_proxy", nullptr},   {"REQUEST_METHOD", nullptr}};
  FakeAppHandle app_{sandbox_ / "config"};
  commands::TaskRuntime runtime_{
      commands::RuntimeOptions{.workers = 2}};  // last: its jobs end first
};

}  // namespace ot::test
