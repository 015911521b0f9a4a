/*
 * Shows the dialogs that add a folder, edit one and reset a password, and returns the folder entry
 * that was saved. A Prompt function builds its dialog as a local object and RunToResult runs it.
 * Accept gathers the fields into a form and passes it to CommitOrShow, which calls the caller's
 * commit function. An accepted form leaves the saved entry in result_, from where Chosen hands it
 * out; a refused one leaves result_ empty and the input in place for another try.
 */
#include "gui/folder_dialogs.h"

#include <fmt/format.h>

#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "base/strings.h"
#include "config/legacy_migration.h"
#include "config/sync_key.h"
#include "gui/prompt_dialog.h"
#include "gui/window_layout.h"

namespace velmora::gui {
namespace {

// The text is returned untrimmed, so a password keeps its leading and trailing spaces. Labels and
// destinations reach the commit function just as raw.
std::string FieldText(const QLineEdit* field) {
  return field->text().toStdString();
}
// Used to tell whether a field is blank, not to build a form.
std::string TrimmedText(const QLineEdit* field) {
  return std::string(TrimSpace(FieldText(field)));
}

// Commits `form`; a refusal is shown and keeps the dialog open.
template <class Form>
bool CommitOrShow(const Commit<Form>& commit, const Form& form,
                  std::optional<config::FolderEntry>& result) {
  // `result` is written on success alone, so after any number of refusals followed by a cancel it
  // is still empty.
  auto committed = commit(form);
  if (!committed) {
    ShowErrorMessage(committed.error().title, committed.error().text);
    return false;
  }
  result = std::move(*committed);
  return true;
}

// Collects the destination, label and password for a new folder, next to a key the user can copy
// but not change. The key belongs to the dialog object, not to an attempt at saving.
class AddFolderDialog final : public PromptDialog {
 public:
  AddFolderDialog(Commit<config::AddFolderForm> commit, FolderPicker pick_folder)
      : PromptDialog("Add New Sync Folder & Key", {180, 180}, {560, 420}),
        commit_(std::move(commit)),
        pick_folder_(std::move(pick_folder)) {
    AddLabel(*this, "1. Destination Folder on Host (where client files will be mirrored):",
             {20, 15, 500, 20});
    // The field ends at 20 + 410 = 430, which leaves a gap of 8 before the button at 438. The
    // button ends at 438 + 95 = 533, about level with the full-width fields at 20 + 514 = 534.
    destination_ = AddTextField(*this, "", {20, 38, 410, 26});
    // Object names let a widget be found with findChild whatever text it shows.
    destination_->setObjectName("destination");
    QPushButton* browse_button = AddButton(*this, "Browse...", {438, 37, 95, 28});
    browse_button->setObjectName("browse");
    AddLabel(*this, "2. Folder Label / Client Name (for identification):", {20, 80, 500, 20});
    label_ = AddTextField(*this, "", {20, 103, 514, 26});
    label_->setObjectName("label");
    AddLabel(*this,
             "3. Generated Sync Key (share this with the client computer):", {20, 145, 500, 20});
    // Generated once, while the dialog is built. A key copied before a refused attempt is
    // therefore still the one submitted by the next attempt.
    key_ = AddTextField(*this, config::GenerateLongKey(), {20, 168, 410, 26});
    key_->setObjectName("key");
    key_->setReadOnly(true);
    // Greyed like any read-only field, so that nobody tries to type a key of their own.
    QPalette greyed = key_->palette();
    // Base is the background of the text field and Window that of the dialog around it.
    greyed.setColor(QPalette::Base, greyed.color(QPalette::Window));
    key_->setPalette(greyed);
    QPushButton* copy_key = AddButton(*this, "Copy Key", {438, 167, 95, 28});
    copy_key->setObjectName("copyKey");
    AddLabel(*this, "4. Choose a Password for this folder (no restrictions):", {20, 210, 500, 20});
    password_ = AddTextField(*this, "", {20, 233, 514, 26});
    password_->setObjectName("password");
    // Masks the display only; text() still returns what was typed.
    password_->setEchoMode(QLineEdit::Password);
    AddLabel(*this,
             "This folder and key will be registered with Corvanta server so the client can "
             "connect.",
             {20, 275, 514, 25});
    QPushButton* accept = AddButton(*this, "Create & Register", {280, 320, 150, 34});
    accept->setObjectName("accept");
    QPushButton* cancel = AddButton(*this, "Cancel", {440, 320, 94, 34});
    cancel->setObjectName("cancel");
    SetCommandButtons(accept, cancel);
    // Passing `this` as context ends the connection when the dialog is destroyed, so the lambda
    // cannot run on a dead object.
    connect(browse_button, &QPushButton::clicked, this, [this] { Browse(); });
    connect(copy_key, &QPushButton::clicked, this, [this] { CopyKey(); });
  }

  QLineEdit* FirstField() const { return destination_; }
  std::optional<config::FolderEntry> Chosen() const { return result_; }

 private:
  void Browse() {
    const std::string path = pick_folder_(this, "Select Destination Folder on Host:");
    // An empty path leaves both fields as they are.
    if (path.empty()) return;
    destination_->setText(QtText(path));
    // A label that is already there is kept, and one of nothing but spaces counts as blank.
    // Browsing twice therefore changes the destination both times but leaves the label taken from
    // the first folder.
    if (TrimmedText(label_).empty()) label_->setText(QtText(config::WindowsBaseName(path)));
  }

  void CopyKey() {
    const std::string key = FieldText(key_);
    // Without a key the clipboard keeps its content and no message claims a copy.
    if (key.empty()) return;
    CopyToClipboard(key);
    ShowInfoMessage("Key Copied",
                    "Sync Key copied to clipboard!\n\nGive this key to the client computer to "
                    "sync.");
  }

  bool Accept() override {
    // The form is built anew from the fields at every attempt, so corrections made after a refusal
    // are picked up. The designated initializers must stay in the order in which the form declares
    // its members.
    return CommitOrShow(commit_,
                        config::AddFolderForm{.label = FieldText(label_),
                                              .destination = FieldText(destination_),
                                              .sync_key = FieldText(key_),
                                              .password = FieldText(password_)},
                        result_);
  }

  Commit<config::AddFolderForm> commit_;
  FolderPicker pick_folder_;
  // These pointers have no initial value and are set in the constructor body, so nothing may read
  // them before the fields have been added.
  QLineEdit* destination_;
  QLineEdit* label_;
  QLineEdit* key_;
  QLineEdit* password_;
  // Stays nullopt until a commit succeeds.
  std::optional<config::FolderEntry> result_;
};

// Starts with the folder's present label and destination. The sync key is shown as plain label
// text and is not part of the form, so this dialog cannot submit a change to it.
class EditFolderDialog final : public PromptDialog {
 public:
  // The three views are used during construction and not stored as members, whereas the two
  // functions are kept as copies for later clicks.
  EditFolderDialog(std::string_view name, std::string_view target_folder, std::string_view sync_key,
                   Commit<config::EditFolderForm> commit, FolderPicker pick_folder)
      : PromptDialog(fmt::format("Edit Sync Folder — {}", name), {200, 200}, {560, 290}),
        commit_(std::move(commit)),
        pick_folder_(std::move(pick_folder)) {
    AddLabel(*this, "Folder Label / Client Name:", {20, 15, 500, 20});
    label_ = AddTextField(*this, name, {20, 38, 514, 26});
    label_->setObjectName("label");
    AddLabel(*this, "Destination Folder on Host (where client files will be mirrored):",
             {20, 78, 500, 20});
    destination_ = AddTextField(*this, target_folder, {20, 101, 410, 26});
    destination_->setObjectName("destination");
    QPushButton* browse = AddButton(*this, "Browse...", {438, 100, 95, 28});
    browse->setObjectName("browse");
    AddLabel(*this, fmt::format("Sync Key: {} (Permanent pairing key)", sync_key),
             {20, 142, 514, 20});
    QPushButton* accept = AddButton(*this, "Save Changes", {280, 190, 150, 34});
    accept->setObjectName("accept");
    QPushButton* cancel = AddButton(*this, "Cancel", {440, 190, 94, 34});
    cancel->setObjectName("cancel");
    SetCommandButtons(accept, cancel);
    connect(browse, &QPushButton::clicked, this, [this] {
      const std::string path = pick_folder_(this, "Select New Destination Folder on Host:");
      // Unlike in the add dialog, choosing another folder does not touch the label, even a blank
      // one.
      if (!path.empty()) destination_->setText(QtText(path));
    });
  }

  QLineEdit* FirstField() const { return label_; }
  std::optional<config::FolderEntry> Chosen() const { return result_; }

 private:
  bool Accept() override {
    return CommitOrShow(commit_,
                        config::EditFolderForm{.label = FieldText(label_),
                                               .destination = FieldText(destination_)},
                        result_);
  }

  Commit<config::EditFolderForm> commit_;
  FolderPicker pick_folder_;
  QLineEdit* label_;
  QLineEdit* destination_;
  std::optional<config::FolderEntry> result_;
};

// Asks for the new password once, with neither the old one nor a repetition. Its form is a bare
// string, and the sync key appears in the heading without being passed to the commit function.
class ResetPasswordDialog final : public PromptDialog {
 public:
  ResetPasswordDialog(std::string_view sync_key, Commit<std::string> commit)
      : PromptDialog("Reset Host Password", {250, 250}, {480, 220}), commit_(std::move(commit)) {
    AddLabel(*this, fmt::format("Reset Password for Host ({}):", sync_key), {20, 16, 440, 22});
    AddLabel(*this,
             "Enter your new password below. (No old password is required):", {20, 40, 440, 20});
    password_ = AddTextField(*this, "", {20, 68, 436, 26});
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    QPushButton* accept = AddButton(*this, "Save New Password", {210, 120, 150, 32});
    accept->setObjectName("accept");
    QPushButton* cancel = AddButton(*this, "Cancel", {370, 120, 86, 32});
    cancel->setObjectName("cancel");
    SetCommandButtons(accept, cancel);
  }

  QLineEdit* FirstField() const { return password_; }
  std::optional<config::FolderEntry> Chosen() const { return result_; }

 private:
  // An empty password is passed on like any other; whether it is accepted is up to the commit
  // function.
  bool Accept() override { return CommitOrShow(commit_, FieldText(password_), result_); }

  Commit<std::string> commit_;
  QLineEdit* password_;
  std::optional<config::FolderEntry> result_;
};

// Runs a dialog to its end and hands back what it collected.
template <class Dialog>
auto RunToResult(Dialog& dialog) {
  // Chosen returns a copy, so the entry outlives the dialog, which is a local variable of the
  // calling Prompt function.
  return dialog.Run(dialog.FirstField()) ? dialog.Chosen() : std::nullopt;
}

}  // namespace

std::optional<config::FolderEntry> PromptAddFolderGUI(
    const Commit<config::AddFolderForm>& commit, const FolderPicker& pick_folder) {
  // The dialog takes its own copies of both functions, which is why constant references are enough
  // here.
  AddFolderDialog dialog(commit, pick_folder);
  return RunToResult(dialog);
}

std::optional<config::FolderEntry> PromptEditFolderGUI(
    std::string_view name, std::string_view target_folder, std::string_view sync_key,
    const Commit<config::EditFolderForm>& commit, const FolderPicker& pick_folder) {
  // Name, destination and key are passed in this order; all three are string views, so the
  // compiler would not notice a swap.
  EditFolderDialog dialog(name, target_folder, sync_key, commit, pick_folder);
  return RunToResult(dialog);
}

std::optional<config::FolderEntry> PromptHostResetPasswordGUI(std::string_view sync_key,
                                                              const Commit<std::string>& commit) {
  ResetPasswordDialog dialog(sync_key, commit);
  return RunToResult(dialog);
}

}  // namespace velmora::gui
