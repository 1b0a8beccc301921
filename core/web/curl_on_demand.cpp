// SPDX-License-Identifier: GPL-3.0-or-later
// libcurl, loaded the first time a request is made rather than at start-up: it brings about
// thirty libraries of its own (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH), and most command-line
// runs make no request. The functions below stand in for the libcurl functions this program
// calls and forward to the real ones. When the library cannot be loaded they answer as libcurl
// does when it runs out of resources (a null handle, a failure code), so every request fails as
// a request that could not be built.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <optional>
#include <string>

#include "core/web/http_parts.h"

namespace {

struct Loaded {
  void* handle = nullptr;
  std::string error;  // the loader's text when there is no handle
};

const Loaded& loaded() {
  static const Loaded lib = [] {
    // Local: the library's symbols stay out of the global scope, where these stand-ins are.
    Loaded l{::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL), {}};
    if (l.handle == nullptr) {
      const char* why = ::dlerror();
      l.error = why != nullptr ? why : "libcurl.so.4: not found";
    }
    return l;
  }();
  return lib;
}

void* library() {
  return loaded().handle;
}

template <typename Fn>
Fn* real(const char* name) {
  void* lib = library();
  return lib != nullptr ? reinterpret_cast<Fn*>(::dlsym(lib, name)) : nullptr;
}

}  // namespace

// Each forwards to the function of the same name in the loaded library, or gives `failed`.
#define OT_CURL_FORWARD(ret, name, failed, params, args) \
  extern "C" ret(name) params {                          \
    static auto* const fn = real<ret params>(#name);     \
    if (fn == nullptr) return failed;                    \
    return fn args;                                      \
  }
#define OT_CURL_FORWARD_VOID(name, params, args)      \
  extern "C" void(name) params {                      \
    static auto* const fn = real<void params>(#name); \
    if (fn != nullptr) fn args;                       \
  }

OT_CURL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
OT_CURL_FORWARD(CURL*, curl_easy_init, nullptr, (void), ())
OT_CURL_FORWARD(const char*, curl_easy_strerror, "libcurl is not loaded", (CURLcode code), (code))
OT_CURL_FORWARD_VOID(curl_easy_cleanup, (CURL * h), (h))
OT_CURL_FORWARD_VOID(curl_free, (void* p), (p))
OT_CURL_FORWARD(curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* text),
                (list, text))
OT_CURL_FORWARD_VOID(curl_slist_free_all, (curl_slist * list), (list))
OT_CURL_FORWARD(CURLM*, curl_multi_init, nullptr, (void), ())
OT_CURL_FORWARD(CURLMcode, curl_multi_add_handle, CURLM_OUT_OF_MEMORY, (CURLM * m, CURL* h), (m, h))
OT_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, CURLM_BAD_HANDLE, (CURLM * m, CURL* h), (m, h))
OT_CURL_FORWARD(CURLMcode, curl_multi_perform, CURLM_BAD_HANDLE, (CURLM * m, int* running),
                (m, running))
OT_CURL_FORWARD(CURLMcode, curl_multi_poll, CURLM_BAD_HANDLE,
                (CURLM * m, curl_waitfd* extra, unsigned count, int timeout_ms, int* ready),
                (m, extra, count, timeout_ms, ready))
OT_CURL_FORWARD(CURLMcode, curl_multi_wakeup, CURLM_BAD_HANDLE, (CURLM * m), (m))
OT_CURL_FORWARD(CURLMsg*, curl_multi_info_read, nullptr, (CURLM * m, int* left), (m, left))
OT_CURL_FORWARD(CURLMcode, curl_multi_cleanup, CURLM_BAD_HANDLE, (CURLM * m), (m))
OT_CURL_FORWARD(time_t, curl_getdate, -1, (const char* text, const time_t* now), (text, now))
OT_CURL_FORWARD(CURLU*, curl_url, nullptr, (void), ())
OT_CURL_FORWARD_VOID(curl_url_cleanup, (CURLU * u), (u))
OT_CURL_FORWARD(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
                (CURLU * u, CURLUPart what, char** part, unsigned flags), (u, what, part, flags))
OT_CURL_FORWARD(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
                (CURLU * u, CURLUPart what, const char* part, unsigned flags),
                (u, what, part, flags))

// The option's number says the type of its one argument, as libcurl itself reads it.
extern "C" CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
  using Setopt = CURLcode(CURL*, CURLoption, ...);
  static auto* const fn = real<Setopt>("curl_easy_setopt");
  if (fn == nullptr) return CURLE_FAILED_INIT;
  std::va_list args;
  // curl.h fixes this signature. CURLoption's underlying type is unsigned int, which promotes to
  // itself, so clang's warning about an enum before the `...` does not apply.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = fn(h, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = fn(h, option, va_arg(args, void*));  // also CURLOPTTYPE_STRINGPOINT and the like
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = fn(h, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = fn(h, option, va_arg(args, curl_off_t));
  } else {
    result = fn(h, option, va_arg(args, curl_blob*));
  }
  va_end(args);
  return result;
}

std::optional<std::string> ot::core::web::detail::curl_load_error() {
  const Loaded& lib = loaded();
  if (lib.handle != nullptr) return std::nullopt;
  return lib.error;
}
