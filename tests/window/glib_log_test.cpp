// SPDX-License-Identifier: GPL-3.0-or-later
// The window's log: one structured GLib record a failure, under the program's domain, told at a
// level that the terminal shows only when G_MESSAGES_DEBUG asks for the domain, and kept by the
// journal whatever that variable says.
#include "window/glib_log.h"

#include <glib.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ot::window {
namespace {

struct Record {
  GLogLevelFlags level;
  std::map<std::string, std::string> fields;
};

GLogWriterOutput keep(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  Record r{level, {}};
  for (gsize i = 0; i < count; ++i) {
    const auto* value = static_cast<const char*>(fields[i].value);
    r.fields[fields[i].key] =
        fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
  }
  static_cast<std::vector<Record>*>(data)->push_back(std::move(r));
  return G_LOG_WRITER_HANDLED;
}

// What reached GLib's writer; installed once, as GLib allows.
std::vector<Record>& written() {
  static std::vector<Record> records;
  static const bool installed = (g_log_set_writer_func(keep, &records, nullptr), true);
  (void)installed;
  return records;
}

std::vector<Record>& journal_records() {
  static std::vector<Record> records;
  return records;
}

GLogWriterOutput to_journal(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  return keep(level, fields, count, &journal_records());
}

TEST(GlibLog, OneStructuredRecordUnderTheProgramsDomain) {
  auto& records = written();
  records.clear();
  // A message that is a view into a longer text: the record holds the view's characters only.
  const std::string text = "command `pick_files` ended abnormally: dialog broke, and more";
  const std::string_view message = std::string_view(text).substr(0, text.find(','));
  const base::LogField fields[] = {{"OT_COMMAND", "pick_files"}, {"OT_EXCEPTION", "dialog broke"}};
  GlibLog(to_journal).failure(message, fields);

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, G_LOG_LEVEL_INFO);
  EXPECT_EQ(records[0].fields, (std::map<std::string, std::string>{
                                   {"GLIB_DOMAIN", "olvane-tamberk"},
                                   {"MESSAGE", std::string(message)},
                                   {"OT_COMMAND", "pick_files"},
                                   {"OT_EXCEPTION", "dialog broke"},
                               }));
}

TEST(GlibLog, TheTerminalShowsItWhenGMessagesDebugNamesTheDomain) {
  struct Case {
    const char* debug;  // G_MESSAGES_DEBUG, or unset
    bool shown;
  };
  for (const Case c : {Case{nullptr, false}, Case{"olvane-tamberk", true}, Case{"all", true},
                       Case{"other-domain", false}}) {
    SCOPED_TRACE(c.debug ? c.debug : "(unset)");
    if (c.debug != nullptr) {
      setenv("G_MESSAGES_DEBUG", c.debug, 1);
    } else {
      unsetenv("G_MESSAGES_DEBUG");
    }
    EXPECT_EQ(!g_log_writer_default_would_drop(G_LOG_LEVEL_INFO, kLogDomain), c.shown);
  }
  unsetenv("G_MESSAGES_DEBUG");
}

TEST(GlibLog, TheJournalKeepsEachFailureOnceWhetherOrNotTheTerminalShowsIt) {
  // Standard error is no journal here, so the default writer never puts a record there itself.
  for (const char* debug : {static_cast<const char*>(nullptr), "olvane-tamberk", "other-domain"}) {
    SCOPED_TRACE(debug ? debug : "(unset)");
    if (debug != nullptr) {
      setenv("G_MESSAGES_DEBUG", debug, 1);
    } else {
      unsetenv("G_MESSAGES_DEBUG");
    }
    written().clear();
    journal_records().clear();
    const base::LogField fields[] = {{"OT_COMMAND", "probe_file"}};
    GlibLog(to_journal).failure("command `probe_file` ended abnormally: boom", fields);
    ASSERT_EQ(journal_records().size(), 1u);
    EXPECT_EQ(journal_records()[0].level, G_LOG_LEVEL_INFO);
    EXPECT_EQ(journal_records()[0].fields.at("GLIB_DOMAIN"), "olvane-tamberk");
    EXPECT_EQ(journal_records()[0].fields.at("MESSAGE"),
              "command `probe_file` ended abnormally: boom");
    EXPECT_EQ(journal_records()[0].fields.at("OT_COMMAND"), "probe_file");
    EXPECT_EQ(written().size(), 1u);
  }
  unsetenv("G_MESSAGES_DEBUG");
}

}  // namespace
}  // namespace ot::window
