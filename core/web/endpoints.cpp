// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/web/endpoints.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "core/paths.h"
#include "core/web/root_certificates.h"

namespace ot::core::web {
namespace {

std::mutex& roots_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const std::string>& roots_slot() {
  static std::shared_ptr<const std::string> slot;
  return slot;
}

}  // namespace

tl::expected<void, std::string> set_extra_ca_file_for_testing(
    const std::filesystem::path& pem_file) {
  std::ifstream in(pem_file, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return tl::make_unexpected("couldn't read " + path_text(pem_file));
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return tl::make_unexpected(path_text(pem_file) + " holds no PEM certificate");
  }
  auto combined = std::make_shared<std::string>(detail::root_certificates());
  combined->append("\n").append(pem);
  const std::lock_guard lock(roots_mutex());
  roots_slot() = std::move(combined);
  return {};
}

namespace detail {

std::shared_ptr<const std::string> trusted_roots() {
  const std::lock_guard lock(roots_mutex());
  auto& slot = roots_slot();
  if (!slot) slot = std::make_shared<const std::string>(root_certificates());
  return slot;
}

}  // namespace detail
}  // namespace ot::core::web
