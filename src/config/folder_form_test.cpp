/*
 * Pins down what the forms accept, what they store and the exact texts they refuse with, along
 * with the shape of generated sync keys. Most tests run a table of inputs through one function and
 * compare either the value or the refusal. The last test sends the same bad days through the add
 * and the edit form, to hold the two to one rule.
 */
#include "config/folder_form.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/sync_key.h"

namespace velmora::config {
namespace {

using std::chrono::system_clock;

TEST(GenerateLongKey, HasTheKeyShapeAndDiffersEveryTime) {
  // regex_match has to cover the whole key, so extra characters before or after the four groups
  // fail too.
  const std::regex shape("VMK-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string key = GenerateLongKey();
    EXPECT_TRUE(std::regex_match(key, shape)) << key;
    seen.insert(key);
  }
  // The set drops duplicates, so a single repeated key would leave fewer than 100.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(NewFolderFromForm, TrimsAllButThePasswordAndStampsTheEntry) {
  // A fixed time makes the id predictable: it is this very count of nanoseconds, written in
  // decimal.
  const auto now = system_clock::time_point(std::chrono::nanoseconds(1'765'000'000'123'456'789));
  const auto folder = NewFolderFromForm({.label = "  Photos ",
                                         .destination = " /srv/photos ",
                                         .sync_key = " VMK-1 ",
                                         .password = " pass "},
                                        now);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->id, "1765000000123456789");
  EXPECT_EQ(folder->name, "Photos");
  EXPECT_EQ(folder->target_folder, "/srv/photos");
  EXPECT_EQ(folder->sync_key, "VMK-1");
  EXPECT_EQ(folder->password, " pass ");
  EXPECT_EQ(folder->last_sync, "Never");
  // Only the shape is checked, because the hour, and even the date, depend on the time zone of the
  // machine.
  EXPECT_THAT(folder->created_at,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
  EXPECT_TRUE(folder->password_enc.empty());
}

TEST(NewFolderFromForm, LabelsAndRefusals) {
  // The form's values are positional: label, destination, key, password. The days are left at
  // their default of 0.
  const struct {
    AddFolderForm form;
    std::string name;  // empty: refused with `refusal`
    Refusal refusal;
  } cases[] = {
      {{"", "/srv/music/", "VMK-1", ""}, "music", {}},
      {{" ", "D:\\Photos", "VMK-1", ""}, "Photos", {}},
      {{"", "D:\\", "VMK-1", ""}, "\\", {}},
      {{"x", "  ", "VMK-1", ""}, "", {"Folder Required", "Please select a destination folder."}},
      {{"x", "/srv", " ", ""}, "", {"Key Required", "Sync Key is required."}},
  };
  for (const auto& c : cases) {
    const auto folder = NewFolderFromForm(c.form, system_clock::now());
    if (c.name.empty()) {
      ASSERT_FALSE(folder) << c.form.destination;
      // Compares title and text together, so a changed word in either one fails.
      EXPECT_EQ(folder.error(), c.refusal);
    } else {
      ASSERT_TRUE(folder) << c.form.destination;
      EXPECT_EQ(folder->name, c.name);
    }
  }
}

TEST(CheckEditForm, TrimsFillsTheLabelAndRefusesAnEmptyDestination) {
  EXPECT_EQ(CheckEditForm({" New ", " /srv/new "}).value(), (EditFolderForm{"New", "/srv/new"}));
  // The trailing slash is ignored when the label is taken from the path, but stays in the stored
  // destination.
  EXPECT_EQ(CheckEditForm({"", "/srv/new/"}).value(), (EditFolderForm{"new", "/srv/new/"}));
  EXPECT_EQ(CheckEditForm({"Label", " "}).error(),
            (Refusal{"Folder Required", "Please select a destination directory."}));
}

TEST(ParseKeepVersionsDays, TakesWholeDaysUpToAHundredYears) {
  // The edges are 36500, which passes even with a leading zero, and 36501, which does not. The
  // twenty nines do not fit in 64 bits, so they are refused by the parser's overflow error and not
  // by the range test.
  const struct {
    const char* text;
    std::optional<std::int64_t> days;  // absent: refused
  } cases[] = {
      {"0", 0},
      {"30", 30},
      {" 7 ", 7},
      {"036500", 36500},
      {"36501", {}},
      {"-1", {}},
      {"-0", {}},
      {"+5", {}},
      {"1.5", {}},
      {"30d", {}},
      {"abc", {}},
      {"", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto days = ParseKeepVersionsDays(c.text);
    if (c.days) {
      EXPECT_EQ(days.value(), *c.days);
    } else {
      ASSERT_FALSE(days);
      EXPECT_EQ(days.error().title, "Invalid Versions Setting");
      // The refusal quotes the input untrimmed, as the user typed it.
      EXPECT_THAT(days.error().text,
                  ::testing::HasSubstr(fmt::format("from 0 (none) to 36500, not \"{}\".", c.text)));
    }
  }
}

TEST(KeepVersionsDays, CheckedByTheAddAndEditForms) {
  // The nearest values outside the range on either side.
  for (const std::int64_t days : {-1, 36501}) {
    SCOPED_TRACE(days);
    const auto added = NewFolderFromForm(
        {.label = "x", .destination = "/srv", .sync_key = "VMK-1", .keep_versions_days = days},
        system_clock::now());
    ASSERT_FALSE(added);
    EXPECT_THAT(added.error().text, ::testing::HasSubstr(fmt::format("not {}.", days)));
    // The whole refusals are equal, so both front-end paths show the same message for the same
    // number.
    EXPECT_EQ(CheckEditForm({"x", "/srv", days}).error(), added.error());
  }
  const auto added =
      NewFolderFromForm({.destination = "/srv", .sync_key = "VMK-1", .keep_versions_days = 36500},
                        system_clock::now());
  EXPECT_EQ(added.value().keep_versions_days, 36500);
  EXPECT_EQ(NewFolderFromForm({.destination = "/srv", .sync_key = "VMK-1"}, system_clock::now())
                .value()
                .keep_versions_days,
            0);
  EXPECT_EQ(CheckEditForm({"x", "/srv", 0}).value().keep_versions_days, 0);
  // Absent days must come back absent, not as 0, or saving a label would overwrite the stored
  // setting.
  EXPECT_EQ(CheckEditForm({"x", "/srv"}).value().keep_versions_days, std::nullopt);
}

}  // namespace
}  // namespace velmora::config
