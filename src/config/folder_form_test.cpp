#include "config/folder_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/sync_key.h"

namespace velmora::config {
namespace {

using std::chrono::system_clock;

TEST(GenerateLongKey, HasTheKeyShapeAndDiffersEveryTime) {
  const std::regex shape("VMK-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string key = GenerateLongKey();
    EXPECT_TRUE(std::regex_match(key, shape)) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(NewFolderFromForm, TrimsAllButThePasswordAndStampsTheEntry) {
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
  EXPECT_THAT(folder->created_at,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
  EXPECT_TRUE(folder->password_enc.empty());
}

TEST(NewFolderFromForm, LabelsAndRefusals) {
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
      EXPECT_EQ(folder.error(), c.refusal);
    } else {
      ASSERT_TRUE(folder) << c.form.destination;
      EXPECT_EQ(folder->name, c.name);
    }
  }
}

TEST(CheckEditForm, TrimsFillsTheLabelAndRefusesAnEmptyDestination) {
  EXPECT_EQ(CheckEditForm({" New ", " /srv/new "}).value(), (EditFolderForm{"New", "/srv/new"}));
  EXPECT_EQ(CheckEditForm({"", "/srv/new/"}).value(), (EditFolderForm{"new", "/srv/new/"}));
  EXPECT_EQ(CheckEditForm({"Label", " "}).error(),
            (Refusal{"Folder Required", "Please select a destination directory."}));
}

}  // namespace
}  // namespace velmora::config
