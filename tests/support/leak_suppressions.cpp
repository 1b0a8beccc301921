// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests load GTK, WebKit and the font and bus libraries in-process; those keep
// process-lifetime caches that the leak checker reports at exit. Their allocations are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libcairo.so\n"
         "leak:libX11.so\n"
         "leak:libXext.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libgio-2.0.so\n"
         // Their allocations through GLib unwind no further than GLib itself.
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n";
}
