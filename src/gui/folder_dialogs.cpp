#include "gui/folder_dialogs.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <chrono>
#include <ctime>

#include "base/strings.h"
#include "config/legacy_migration.h"
#include "config/sync_key.h"
#include "gui/prompt_dialog.h"
#include "gui/window_layout.h"

namespace velmora::gui {
namespace {

std::string FieldText(const QLineEdit* field) {
  return field->text().toStdString();
}
std::string TrimmedText(const QLineEdit* field) {
  return std::string(TrimSpace(FieldText(field)));
}

std::string CreatedAtNow(std::chrono::system_clock::time_point now) {
  return fmt::format("{:%Y-%m-%d %H:%M}",
                     fmt::localtime(std::chrono::system_clock::to_time_t(now)));
}

class AddFolderDialog final : public PromptDialog {
 public:
  explicit AddFolderDialog(FolderPicker pick_folder)
      : PromptDialog("Add New Sync Folder & Key", {180, 180}, {560, 420}),
        pick_folder_(std::move(pick_folder)) {
    AddLabel(*this, "1. Destination Folder on Host (where client files will be mirrored):",
             {20, 15, 500, 20});
    destination_ = AddTextField(*this, "", {20, 38, 410, 26});
    destination_->setObjectName("destination");
    QPushButton* browse_button = AddButton(*this, "Browse...", {438, 37, 95, 28});
    browse_button->setObjectName("browse");
    AddLabel(*this, "2. Folder Label / Client Name (for identification):", {20, 80, 500, 20});
    label_ = AddTextField(*this, "", {20, 103, 514, 26});
    label_->setObjectName("label");
    AddLabel(*this,
             "3. Generated Sync Key (share this with the client computer):", {20, 145, 500, 20});
    key_ = AddTextField(*this, config::GenerateLongKey(), {20, 168, 410, 26});
    key_->setObjectName("key");
    key_->setReadOnly(true);
    // Greyed like any read-only field, so that nobody tries to type a key of their own.
    QPalette greyed = key_->palette();
    greyed.setColor(QPalette::Base, greyed.color(QPalette::Window));
    key_->setPalette(greyed);
    QPushButton* copy_key = AddButton(*this, "Copy Key", {438, 167, 95, 28});
    copy_key->setObjectName("copyKey");
    AddLabel(*this, "4. Choose a Password for this folder (no restrictions):", {20, 210, 500, 20});
    password_ = AddTextField(*this, "", {20, 233, 514, 26});
    password_->setObjectName("password");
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
    connect(browse_button, &QPushButton::clicked, this, [this] { Browse(); });
    connect(copy_key, &QPushButton::clicked, this, [this] { CopyKey(); });
  }

  QLineEdit* FirstField() const { return destination_; }
  std::optional<config::FolderEntry> Chosen() const { return result_; }

 private:
  void Browse() {
    const std::string path = pick_folder_(this, "Select Destination Folder on Host:");
    if (path.empty()) return;
    destination_->setText(QtText(path));
    if (TrimmedText(label_).empty()) label_->setText(QtText(config::WindowsBaseName(path)));
  }

  void CopyKey() {
    const std::string key = FieldText(key_);
    if (key.empty()) return;
    CopyToClipboard(key);
    ShowInfoMessage("Key Copied",
                    "Sync Key copied to clipboard!\n\nGive this key to the client computer to "
                    "sync.");
  }

  bool Accept() override {
    std::string name = TrimmedText(label_);
    const std::string destination = TrimmedText(destination_);
    const std::string key = TrimmedText(key_);
    if (destination.empty()) {
      ShowErrorMessage("Folder Required", "Please select a destination folder.");
      return false;
    }
    if (name.empty()) name = config::WindowsBaseName(destination);
    if (key.empty()) {
      ShowErrorMessage("Key Required", "Sync Key is required.");
      return false;
    }
    const auto now = std::chrono::system_clock::now();
    result_ = config::FolderEntry{
        .id = std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()),
        .name = std::move(name),
        .sync_key = key,
        .target_folder = destination,
        .created_at = CreatedAtNow(now),
        .last_sync = "Never",
        .password = FieldText(password_),
    };
    return true;
  }

  FolderPicker pick_folder_;
  QLineEdit* destination_;
  QLineEdit* label_;
  QLineEdit* key_;
  QLineEdit* password_;
  std::optional<config::FolderEntry> result_;
};

class EditFolderDialog final : public PromptDialog {
 public:
  EditFolderDialog(std::string_view name, std::string_view target_folder, std::string_view sync_key,
                   FolderPicker pick_folder)
      : PromptDialog(fmt::format("Edit Sync Folder — {}", name), {200, 200}, {560, 290}),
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
      if (!path.empty()) destination_->setText(QtText(path));
    });
  }

  QLineEdit* FirstField() const { return label_; }
  std::optional<EditedFolder> Chosen() const { return result_; }

 private:
  bool Accept() override {
    std::string name = TrimmedText(label_);
    const std::string destination = TrimmedText(destination_);
    if (destination.empty()) {
      ShowErrorMessage("Folder Required", "Please select a destination directory.");
      return false;
    }
    if (name.empty()) name = config::WindowsBaseName(destination);
    result_ = EditedFolder{.name = std::move(name), .target_folder = destination};
    return true;
  }

  FolderPicker pick_folder_;
  QLineEdit* label_;
  QLineEdit* destination_;
  std::optional<EditedFolder> result_;
};

class ResetPasswordDialog final : public PromptDialog {
 public:
  explicit ResetPasswordDialog(std::string_view sync_key)
      : PromptDialog("Reset Host Password", {250, 250}, {480, 220}) {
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
  std::optional<std::string> Chosen() const { return result_; }

 private:
  bool Accept() override {
    result_ = FieldText(password_);
    return true;
  }

  QLineEdit* password_;
  std::optional<std::string> result_;
};

// Runs a dialog to its end and hands back what it collected.
template <class Dialog>
auto RunToResult(Dialog& dialog) {
  return dialog.Run(dialog.FirstField()) ? dialog.Chosen() : std::nullopt;
}

}  // namespace

std::optional<config::FolderEntry> PromptAddFolderGUI(const FolderPicker& pick_folder) {
  AddFolderDialog dialog(pick_folder);
  return RunToResult(dialog);
}

std::optional<EditedFolder> PromptEditFolderGUI(std::string_view name,
                                                std::string_view target_folder,
                                                std::string_view sync_key,
                                                const FolderPicker& pick_folder) {
  EditFolderDialog dialog(name, target_folder, sync_key, pick_folder);
  return RunToResult(dialog);
}

std::optional<std::string> PromptHostResetPasswordGUI(std::string_view sync_key) {
  ResetPasswordDialog dialog(sync_key);
  return RunToResult(dialog);
}

}  // namespace velmora::gui
