// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the window module is looked for, and loading it. The command-line mode never gets
// here, so it maps none of the window's libraries (GTK, WebKit and theirs).

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "window/module.h"

namespace ot::program {

// The module's file name, and the installed library folder relative to the installed
// executable's folder (both from the build).
inline constexpr char kWindowModuleName[] = OT_WINDOW_MODULE_NAME;
inline constexpr char kWindowModuleInstallDir[] = OT_WINDOW_MODULE_INSTALL_DIR;

// What starting the window says when no candidate exists: the window is packaged apart from the
// command line, in the package it names.
inline constexpr char kWindowMissingText[] =
    "the window is not installed: install the package olvane-tamberk-gtk to open it "
    "(the command-line mode, olvane-tamberk -h, works without it)\n";

// Beside the executable first (a build tree, or an install that keeps both in one folder), then
// the installed library folder. Never the current directory or a path from the environment.
[[nodiscard]] std::vector<std::filesystem::path> window_module_candidates(
    const std::filesystem::path& executable);

// Why the module at `file` must not be loaded, or empty: running it would let whoever may
// change it, or any folder above it, run code as this user. A lone copy of the executable in a
// shared folder would otherwise load what another user put at <folder>/../lib.
[[nodiscard]] std::string untrusted_module_reason(const std::filesystem::path& file);

// The first candidate that loads (and that no other user could have put there), resolved to its
// entry; otherwise kWindowMissingText when none of them exists, else one line per candidate
// naming the file and the loader's reason.
[[nodiscard]] tl::expected<window::Entry*, std::string> load_window_module(
    const std::vector<std::filesystem::path>& candidates);

// The running executable's own path (/proc/self/exe), or the reason it is unknown.
[[nodiscard]] tl::expected<std::filesystem::path, std::string> executable_path();

}  // namespace ot::program
