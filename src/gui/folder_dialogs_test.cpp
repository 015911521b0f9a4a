#include "gui/folder_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "gui/gui_test_support.h"
#include "gui/prompt_dialog.h"

namespace velmora::gui {
namespace {

using namespace guitest;
using ::testing::MatchesRegex;

constexpr const char* kKeyShape = "VMK-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}";

QLineEdit& Field(QWidget& dialog, const char* name) {
  auto* found = dialog.findChild<QLineEdit*>(name);
  EXPECT_NE(found, nullptr) << name;
  return *found;
}

void Click(QWidget& dialog, const char* name) {
  auto* button = dialog.findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

void Press(QWidget& target, Qt::Key key) {
  QTest::keyClick(&target, key);
}

// A folder picker that hands out the given answers in turn and notes its titles.
struct FakePicker {
  std::vector<std::string> answers;
  std::vector<std::string> titles{};
  FolderPicker Picker() {
    return [this](QWidget*, std::string_view title) {
      titles.emplace_back(title);
      std::string answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }
};

TEST(AddFolderDialogTest, ChecksInputThenBuildsTheEntry) {
  FakePicker picker{.answers = {"/srv/photos/", "/srv/music"}};
  SeenBox missing_destination;
  std::string shown_key;
  Script script;
  script
      .On<PromptDialog>([](PromptDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Add New Sync Folder & Key");
        EXPECT_EQ(dialog.focusWidget(), &Field(dialog, "destination"));
        // Enter in the password field is the accept command; the destination is missing.
        Press(Field(dialog, "password"), Qt::Key_Return);
      })
      .AnswerBox(QMessageBox::Ok, &missing_destination)
      .On<PromptDialog>([&](PromptDialog& dialog) {
        Click(dialog, "browse");
        EXPECT_EQ(Field(dialog, "label").text(), "photos");
        Click(dialog, "browse");  // a second choice leaves the label alone
        EXPECT_EQ(Field(dialog, "label").text(), "photos");
        EXPECT_EQ(Field(dialog, "destination").text(), "/srv/music");
        Field(dialog, "destination").setText("  /data/mirror  ");
        Field(dialog, "label").setText("  Holiday  ");
        Field(dialog, "password").setText("  spaced pw ");
        shown_key = Field(dialog, "key").text().toStdString();
        EXPECT_TRUE(Field(dialog, "key").isReadOnly());
        Press(Field(dialog, "label"), Qt::Key_Enter);
      });
  const auto entry = PromptAddFolderGUI(picker.Picker());
  ASSERT_TRUE(script.Finished());
  EXPECT_EQ(missing_destination.title, "Folder Required");
  EXPECT_EQ(missing_destination.text, "Please select a destination folder.");
  EXPECT_EQ(missing_destination.icon, QMessageBox::Critical);
  EXPECT_EQ(picker.titles, std::vector<std::string>(2, "Select Destination Folder on Host:"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Holiday");
  EXPECT_EQ(entry->target_folder, "/data/mirror");
  EXPECT_EQ(entry->password, "  spaced pw ");
  EXPECT_EQ(entry->sync_key, shown_key);
  EXPECT_THAT(entry->sync_key, MatchesRegex(kKeyShape));
  EXPECT_EQ(entry->last_sync, "Never");
  EXPECT_THAT(entry->created_at, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
  EXPECT_THAT(entry->id, MatchesRegex("[0-9]{18,}"));
  EXPECT_TRUE(entry->password_enc.empty());
}

TEST(AddFolderDialogTest, EmptyLabelTakesTheLastPathElement) {
  const struct {
    const char* destination;
    const char* name;
  } cases[] = {{"/srv/photos/", "photos"}, {"D:\\", "\\"}, {"/", "\\"}, {"E:\\Music", "Music"}};
  for (const auto& c : cases) {
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      Field(dialog, "destination").setText(c.destination);
      Click(dialog, "accept");
    });
    const auto entry = PromptAddFolderGUI();
    ASSERT_TRUE(entry) << c.destination;
    EXPECT_EQ(entry->name, c.name) << c.destination;
    EXPECT_EQ(entry->password, "");
  }
}

TEST(AddFolderDialogTest, EscapeCloseBoxAndCancelGiveNothing) {
  const std::function<void(PromptDialog&)> cancels[] = {
      [](PromptDialog& dialog) { Press(Field(dialog, "destination"), Qt::Key_Escape); },
      [](PromptDialog& dialog) { dialog.close(); },
      [](PromptDialog& dialog) { Click(dialog, "cancel"); },
  };
  for (const auto& cancel : cancels) {
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      Field(dialog, "destination").setText("/srv/x");
      cancel(dialog);
    });
    EXPECT_FALSE(PromptAddFolderGUI());
  }
}

TEST(AddFolderDialogTest, CopyKeyPutsTheShownKeyOnTheClipboard) {
  std::string shown_key;
  SeenBox copied;
  Script script;
  script
      .On<PromptDialog>([&](PromptDialog& dialog) {
        shown_key = Field(dialog, "key").text().toStdString();
        Click(dialog, "copyKey");
      })
      .AnswerBox(QMessageBox::Ok, &copied)
      .On<PromptDialog>([](PromptDialog& dialog) { Click(dialog, "cancel"); });
  EXPECT_FALSE(PromptAddFolderGUI());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), shown_key);
  EXPECT_EQ(copied.title, "Key Copied");
  EXPECT_EQ(copied.text,
            "Sync Key copied to clipboard!\n\nGive this key to the client computer to sync.");
  EXPECT_EQ(copied.icon, QMessageBox::Information);
}

TEST(AddFolderDialogTest, EveryOpeningShowsANewKey) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      keys.push_back(Field(dialog, "key").text().toStdString());
      dialog.close();
    });
    PromptAddFolderGUI();
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

TEST(EditFolderDialogTest, KeepsTheTitleChecksTheDestinationAndFillsAnEmptyLabel) {
  FakePicker picker{.answers = {"/srv/new place"}};
  SeenBox missing_destination;
  Script script;
  script
      .On<PromptDialog>([](PromptDialog& dialog) {
        EXPECT_EQ(dialog.focusWidget(), &Field(dialog, "label"));
        EXPECT_EQ(Field(dialog, "label").text(), "Docs");
        EXPECT_EQ(Field(dialog, "destination").text(), "/srv/docs");
        Field(dialog, "label").setText("Renamed");
        Field(dialog, "destination").setText("   ");
        Press(Field(dialog, "label"), Qt::Key_Return);
      })
      .AnswerBox(QMessageBox::Ok, &missing_destination)
      .On<PromptDialog>([](PromptDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Edit Sync Folder — Docs");
        EXPECT_EQ(TextOf(dialog, "label"), "Renamed");
        Click(dialog, "browse");
        EXPECT_EQ(Field(dialog, "label").text(), "Renamed");
        Field(dialog, "label").clear();
        Press(Field(dialog, "destination"), Qt::Key_Return);
      });
  const auto edited =
      PromptEditFolderGUI("Docs", "/srv/docs", "VMK-0000-1111-2222-3333", picker.Picker());
  ASSERT_TRUE(script.Finished());
  EXPECT_EQ(missing_destination.title, "Folder Required");
  EXPECT_EQ(missing_destination.text, "Please select a destination directory.");
  EXPECT_EQ(picker.titles, std::vector<std::string>{"Select New Destination Folder on Host:"});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->name, "new place");
  EXPECT_EQ(edited->target_folder, "/srv/new place");
}

TEST(EditFolderDialogTest, EscapeCancels) {
  Script script;
  script.On<PromptDialog>(
      [](PromptDialog& dialog) { Press(Field(dialog, "destination"), Qt::Key_Escape); });
  EXPECT_FALSE(PromptEditFolderGUI("Docs", "/srv/docs", "VMK-0000-1111-2222-3333"));
}

TEST(ResetPasswordDialogTest, ReturnsThePasswordAsTypedEvenEmpty) {
  for (const char* typed : {"", "  new secret "}) {
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle().toStdString(), "Reset Host Password");
      QLineEdit& password = Field(dialog, "password");
      EXPECT_EQ(dialog.focusWidget(), &password);
      EXPECT_EQ(password.echoMode(), QLineEdit::Password);
      password.setText(typed);
      Press(password, Qt::Key_Return);
    });
    const auto password = PromptHostResetPasswordGUI("VMK-0000-1111-2222-3333");
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, typed);
  }
  Script script;
  script.On<PromptDialog>(
      [](PromptDialog& dialog) { Press(Field(dialog, "password"), Qt::Key_Escape); });
  EXPECT_FALSE(PromptHostResetPasswordGUI("VMK-0000-1111-2222-3333"));
}

}  // namespace
}  // namespace velmora::gui
