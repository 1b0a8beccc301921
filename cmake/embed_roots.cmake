# SPDX-License-Identifier: GPL-3.0-or-later
# Turns the PEM bundle of trusted roots into a C++ source file, at build time, so the executable
# carries its own roots for a machine that has no certificate store of its own.
#   cmake -DIN=<bundle.pem> -DOUT=<generated.cpp> -P embed_roots.cmake
if(NOT EXISTS "${IN}")
  message(FATAL_ERROR "root certificate bundle ${IN} not found (install ca-certificates)")
endif()
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "root certificate bundle ${IN} is empty")
endif()
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN} at build time. Do not edit.
#include \"core/web/root_certificates.h\"

namespace ot::core::web::detail {
namespace {
const unsigned char kBundle[] = {
${bytes}
};
}  // namespace

std::string_view root_certificates() {
  return {reinterpret_cast<const char*>(kBundle), ${size}};
}

}  // namespace ot::core::web::detail
")
file(RENAME "${OUT}.tmp" "${OUT}")
