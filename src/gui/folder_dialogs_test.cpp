/*
 * Drives the add, edit and reset-password prompts through key presses and button clicks, then
 * checks the entries they return. A test queues its Script steps before the prompt call, because
 * they have to run while that call is still waiting on its dialog; values they capture by
 * reference are checked after it returns. The commit handed to a prompt decides the outcome: an
 * entry ends the dialog and becomes the result, while a refusal appears in a message box and the
 * dialog comes back with its input. FormChecks supplies commits that save nothing, and FakePicker
 * answers for the folder chooser.
 */
#include "gui/folder_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest/QTest>

#include "config/folder_form.h"
#include "gui/gui_test_support.h"
#include "gui/prompt_dialog.h"

namespace velmora::gui {
namespace {

using namespace guitest;
using ::testing::MatchesRegex;

// MatchesRegex has to match the whole string, so the pattern needs no anchors, and a key with
// lower-case hex digits or a fifth group fails.
constexpr const char* kKeyShape = "VMK-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}";

// Finds a field by its object name at any depth below the dialog, so the names used in these tests
// must stay equal to the ones the dialogs set.
QLineEdit& Field(QWidget& dialog, const char* name) {
  auto* found = dialog.findChild<QLineEdit*>(name);
  EXPECT_NE(found, nullptr) << name;
  return *found;
}

// click() runs the connected slots before it returns, so after a click on "browse" the picker has
// already answered and the fields can be checked on the next line. A failed ASSERT leaves only
// this helper, not the calling step.
void Click(QWidget& dialog, const char* name) {
  auto* button = dialog.findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

// The key goes straight to the target, whichever widget has the focus; that is how Enter can be
// sent to the password field while the focus is in the destination.
void Press(QWidget& target, Qt::Key key) {
  QTest::keyClick(&target, key);
}

// The form checks alone, as a commit that saves nothing; every form it passed is kept.
struct FormChecks {
  // A form is stored before it is checked, so refused forms are in here too. An empty list
  // therefore proves that the commit never ran.
  std::vector<config::AddFolderForm> added{};
  // The returned commit holds a pointer to this object, which has to outlive the prompt call that
  // uses it.
  Commit<config::AddFolderForm> Add() {
    return [this](const config::AddFolderForm& form) {
      added.push_back(form);
      return config::NewFolderFromForm(form, std::chrono::system_clock::now());
    };
  }
  // Keeps no state. A refusal is passed on unchanged, and an accepted form fills just the name and
  // the target folder, so those are the fields a test can check on the result.
  static Commit<config::EditFolderForm> Edit() {
    return [](const config::EditFolderForm& form)
               -> std::expected<config::FolderEntry, config::Refusal> {
      auto checked = config::CheckEditForm(form);
      if (!checked) return std::unexpected(checked.error());
      return config::FolderEntry{.name = checked->label, .target_folder = checked->destination};
    };
  }
  // Accepts any string, the empty one included, so the password in the result is exactly what the
  // dialog handed over.
  static Commit<std::string> Reset() {
    return [](const std::string& password) -> std::expected<config::FolderEntry, config::Refusal> {
      return config::FolderEntry{.password = password};
    };
  }
};

// A folder picker that hands out the given answers in turn and notes its titles.
struct FakePicker {
  // Used up from the front, one for each opening. There must be as many answers as browse clicks,
  // since the picker takes the first without checking that there is one.
  std::vector<std::string> answers;
  std::vector<std::string> titles{};
  FolderPicker Picker() {
    return [this](QWidget*, std::string_view title) {
      // The title comes as a view, so it is copied to stay readable after the call.
      titles.emplace_back(title);
      std::string answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }
};

// Runs through a refused attempt and a good one in a single prompt call. The label and the
// destination lose their outer spaces, so "  Holiday  " becomes "Holiday", but the password keeps
// its own because spaces may be part of it.
TEST(AddFolderDialogTest, ChecksInputThenBuildsTheEntry) {
  FakePicker picker{.answers = {"/srv/photos/", "/srv/music"}};
  SeenBox missing_destination;
  std::string shown_key;
  Script script;
  script
      .On<PromptDialog>([](PromptDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Add New Sync Folder & Key");
        // The dialog's focusWidget() names the child that holds its focus even if the window is
        // not the active one.
        EXPECT_EQ(dialog.focusWidget(), &Field(dialog, "destination"));
        // Enter in the password field is the accept command; the destination is missing.
        Press(Field(dialog, "password"), Qt::Key_Return);
      })
      .AnswerBox(QMessageBox::Ok, &missing_destination)
      .On<PromptDialog>([&](PromptDialog& dialog) {
        // "/srv/photos/" gives the label "photos": the trailing slash does not count as an empty
        // last element.
        Click(dialog, "browse");
        EXPECT_EQ(Field(dialog, "label").text(), "photos");
        Click(dialog, "browse");  // a second choice leaves the label alone
        EXPECT_EQ(Field(dialog, "label").text(), "photos");
        EXPECT_EQ(Field(dialog, "destination").text(), "/srv/music");
        Field(dialog, "destination").setText("  /data/mirror  ");
        Field(dialog, "label").setText("  Holiday  ");
        Field(dialog, "password").setText("  spaced pw ");
        // Read while the dialog is open, to compare with the entry later: the key the user saw
        // must be the one that is stored.
        shown_key = Field(dialog, "key").text().toStdString();
        EXPECT_TRUE(Field(dialog, "key").isReadOnly());
        // Key_Enter is the keypad key and Key_Return, used in the first step, the main one; both
        // have to accept.
        Press(Field(dialog, "label"), Qt::Key_Enter);
      });
  FormChecks checks;
  const auto entry = PromptAddFolderGUI(checks.Add(), picker.Picker());
  // Stops here if a step never ran, since the checks below would then look at captures nobody
  // filled.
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
  // The entry leaves the commit with the password as typed; nothing has filled password_enc at
  // this point.
  EXPECT_TRUE(entry->password_enc.empty());
}

TEST(AddFolderDialogTest, EmptyLabelTakesTheLastPathElement) {
  // Both slash kinds separate elements, so "E:\Music" gives "Music". A bare root such as "D:\" or
  // "/" has no last element and gets a single backslash as its name, so that the name is not
  // empty.
  const struct {
    const char* destination;
    const char* name;
  } cases[] = {{"/srv/photos/", "photos"}, {"D:\\", "\\"}, {"/", "\\"}, {"E:\\Music", "Music"}};
  for (const auto& c : cases) {
    // A new script for each case, because the steps of the last one are used up.
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      Field(dialog, "destination").setText(c.destination);
      Click(dialog, "accept");
    });
    FormChecks checks;
    const auto entry = PromptAddFolderGUI(checks.Add());
    ASSERT_TRUE(entry) << c.destination;
    EXPECT_EQ(entry->name, c.name) << c.destination;
    // An untouched password field is accepted and gives an empty password.
    EXPECT_EQ(entry->password, "");
  }
}

// Checks that each way out returns no entry and also never calls the commit.
TEST(AddFolderDialogTest, EscapeCloseBoxAndCancelGiveNothing) {
  const std::function<void(PromptDialog&)> cancels[] = {
      [](PromptDialog& dialog) { Press(Field(dialog, "destination"), Qt::Key_Escape); },
      [](PromptDialog& dialog) { dialog.close(); },
      [](PromptDialog& dialog) { Click(dialog, "cancel"); },
  };
  for (const auto& cancel : cancels) {
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      // With a destination filled in, the form would pass its checks, so a cancel that wrongly
      // accepted would show up as a returned entry.
      Field(dialog, "destination").setText("/srv/x");
      cancel(dialog);
    });
    FormChecks checks;
    EXPECT_FALSE(PromptAddFolderGUI(checks.Add()));
    EXPECT_TRUE(checks.added.empty());
  }
}

// Copying leaves the dialog open: once the message box is answered, the same prompt still has to
// be cancelled, and the key stays on the clipboard after that.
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
  FormChecks checks;
  EXPECT_FALSE(PromptAddFolderGUI(checks.Add()));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), shown_key);
  EXPECT_EQ(copied.title, "Key Copied");
  EXPECT_EQ(copied.text,
            "Sync Key copied to clipboard!\n\nGive this key to the client computer to sync.");
  EXPECT_EQ(copied.icon, QMessageBox::Information);
}

// Neither opening is accepted, so the key must be made anew when a dialog opens and not only once
// a folder is added.
TEST(AddFolderDialogTest, EveryOpeningShowsANewKey) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    Script script;
    script.On<PromptDialog>([&](PromptDialog& dialog) {
      keys.push_back(Field(dialog, "key").text().toStdString());
      dialog.close();
    });
    FormChecks checks;
    PromptAddFolderGUI(checks.Add());
  }
  // Stops before the indexing below if one of the openings did not show a dialog.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NE(keys[0], keys[1]);
}

// The first attempt is refused for its blank destination; the second takes the picked "/srv/new
// place" and, as the label was cleared, names the folder "new place".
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
        // Spaces alone count as no destination.
        Field(dialog, "destination").setText("   ");
        Press(Field(dialog, "label"), Qt::Key_Return);
      })
      .AnswerBox(QMessageBox::Ok, &missing_destination)
      .On<PromptDialog>([](PromptDialog& dialog) {
        // The title keeps the name the folder had at opening, although the label field now says
        // "Renamed".
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Edit Sync Folder — Docs");
        EXPECT_EQ(TextOf(dialog, "label"), "Renamed");
        Click(dialog, "browse");
        // Browsing leaves a label that has text alone; the next line clears it, so that accepting
        // has to fill it from the path.
        EXPECT_EQ(Field(dialog, "label").text(), "Renamed");
        Field(dialog, "label").clear();
        Press(Field(dialog, "destination"), Qt::Key_Return);
      });
  const auto edited = PromptEditFolderGUI("Docs", "/srv/docs", "VMK-0000-1111-2222-3333",
                                          FormChecks::Edit(), picker.Picker());
  ASSERT_TRUE(script.Finished());
  EXPECT_EQ(missing_destination.title, "Folder Required");
  // The edit prompt says "directory" where the add prompt says "folder", so each text is checked
  // in its own test.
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
  EXPECT_FALSE(
      PromptEditFolderGUI("Docs", "/srv/docs", "VMK-0000-1111-2222-3333", FormChecks::Edit()));
}

// An empty password is a valid answer here, so it must come back as an entry with an empty
// password, distinct from Escape, which gives no entry at all.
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
    const auto reset = PromptHostResetPasswordGUI("VMK-0000-1111-2222-3333", FormChecks::Reset());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->password, typed);
  }
  Script script;
  script.On<PromptDialog>(
      [](PromptDialog& dialog) { Press(Field(dialog, "password"), Qt::Key_Escape); });
  EXPECT_FALSE(PromptHostResetPasswordGUI("VMK-0000-1111-2222-3333", FormChecks::Reset()));
}

// A refused commit (the file did not save, say) is shown, and the dialog keeps its input for
// another try.
TEST(AddFolderDialogTest, ARefusedCommitKeepsTheDialogAndItsInput) {
  int tries = 0;
  const Commit<config::AddFolderForm> commit =
      [&](const config::AddFolderForm& form) -> std::expected<config::FolderEntry, config::Refusal> {
    // Refuses the first attempt and accepts the second; the final count of 2 shows that each
    // accept ran the commit once.
    if (++tries == 1) {
      return std::unexpected(config::Refusal{"Configuration Not Saved", "not saved: why"});
    }
    // Built from the second form, so the password checked at the end proves that the input
    // outlived the refusal.
    return config::FolderEntry{.name = form.label, .password = form.password};
  };
  SeenBox refused;
  Script script;
  script
      .On<PromptDialog>([](PromptDialog& dialog) {
        Field(dialog, "destination").setText("/srv/x");
        Field(dialog, "label").setText("X");
        Field(dialog, "password").setText("typed");
        Click(dialog, "accept");
      })
      .AnswerBox(QMessageBox::Ok, &refused)
      .On<PromptDialog>([](PromptDialog& dialog) {
        // Nothing is typed again in this step: the fields must still hold what the first one
        // entered.
        EXPECT_EQ(Field(dialog, "destination").text(), "/srv/x");
        EXPECT_EQ(Field(dialog, "password").text(), "typed");
        Click(dialog, "accept");
      });
  const auto entry = PromptAddFolderGUI(commit);
  EXPECT_EQ(refused.title, "Configuration Not Saved");
  EXPECT_EQ(refused.text, "not saved: why");
  EXPECT_EQ(refused.icon, QMessageBox::Critical);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->password, "typed");
  EXPECT_EQ(tries, 2);
}

// A picker with a completion list open: Enter and Escape belong to the list and the picker, not
// to the dialog behind them, wherever the focus is.
TEST(AddFolderDialogTest, KeysInThePickersCompletionListStayWithThePicker) {
  FormChecks checks;
  bool picker_took_enter = false;
  bool picker_returned = false;
  // Runs a real nested dialog instead of returning a fixed answer, because the test is about which
  // window receives the keys.
  const FolderPicker picker = [&](QWidget* owner, std::string_view) {
    QDialog chooser(owner);
    chooser.setWindowModality(Qt::WindowModal);
    auto* typed = new QLineEdit(&chooser);
    auto* completer = new QCompleter(QStringList{"/srv/photos", "/srv/music"}, &chooser);
    typed->setCompleter(completer);
    std::string chosen;
    // activated has one overload for text and one for a model index, so the text one is named
    // explicitly.
    QObject::connect(completer, qOverload<const QString&>(&QCompleter::activated), &chooser,
                     [&](const QString& text) {
                       picker_took_enter = true;
                       chosen = text.toStdString();
                     });
    chooser.show();
    typed->setFocus();
    // Queued before exec(), which blocks, so that it runs inside the chooser's own event loop.
    QTimer::singleShot(0, &chooser, [&] {
      typed->setText("/srv/ph");
      // setText() does not count as typing and opens no list, so the list is opened by hand.
      completer->complete();
      WaitUntil([&] { return QApplication::activePopupWidget() != nullptr; }, 5s);
      QWidget* popup = QApplication::activePopupWidget();
      ASSERT_NE(popup, nullptr);
      // Row 0 is "/srv/photos", the first entry given and the only one that starts with "/srv/ph".
      completer->popup()->setCurrentIndex(completer->completionModel()->index(0, 0));
      QTest::keyClick(completer->popup(), Qt::Key_Return);
      // Escape in the picker itself closes the picker only.
      QTest::keyClick(typed, Qt::Key_Escape);
    });
    chooser.exec();
    // Set only after the chooser's loop has ended; the polling step below waits for it.
    picker_returned = true;
    // The chooser was closed with Escape, but its exec() result is not used: the text was stored
    // when the list entry was activated.
    return chosen;
  };
  Script script;
  // The script's steps run inside the picker's loop too; the dialog is looked at once the picker
  // has answered.
  script.On<PromptDialog>([](PromptDialog& dialog) { Click(dialog, "browse"); }).Then([&] {
    auto* dialog = Shown<PromptDialog>();
    // False means not yet, so the step is tried again later.
    if (!picker_returned || dialog == nullptr) return false;
    EXPECT_EQ(Field(*dialog, "destination").text(), "/srv/photos");
    Click(*dialog, "cancel");
    return true;
  });
  EXPECT_FALSE(PromptAddFolderGUI(checks.Add(), picker));
  // Shows that Enter did reach the list; without this, an unused commit would prove little.
  EXPECT_TRUE(picker_took_enter);
  EXPECT_TRUE(checks.added.empty()) << "the dialog behind accepted";
}

}  // namespace
}  // namespace velmora::gui
