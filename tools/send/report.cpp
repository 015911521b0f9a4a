/*
 * Turns a session's outcome into the closing text and exit status. The counts come first; a failed
 * summary and a non-empty list of failed files each append lines and set the failure status.
 */
#include "report.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace velmora::send {

Report MakeReport(const SessionOutcome& outcome, double seconds) {
  const auto& s = outcome.summary;
  Report report;
  std::string destination =
      outcome.welcome.host_name.empty() ? "the host" : outcome.welcome.host_name;
  if (!outcome.welcome.target_folder.empty()) {
    destination = fmt::format("{} {}", destination, Quote(outcome.welcome.target_folder));
  }
  report.text = fmt::format(
      "Mirrored to {}: {} created, {} deleted, {} directories deleted, {} up to date, "
      "{} bytes sent in {:.2f} s\n",
      destination, s.files_created, s.files_deleted, s.dirs_deleted, s.files_up_to_date,
      s.bytes_transferred, seconds);
  if (!s.success) {
    report.text += fmt::format("The host reported the session as failed: {}\n",
                               s.error_message.empty() ? "no reason given" : s.error_message);
    report.status = kExitFailure;
  }
  // Checked even when the summary reports success, since files this side could not send are
  // recorded only here.
  if (!outcome.failed.empty()) {
    // The second argument carries plural and verb: 1 gives "1 file was not mirrored", 2 gives "2
    // files were not mirrored".
    report.text += fmt::format("{} file{} not mirrored:\n", outcome.failed.size(),
                               outcome.failed.size() == 1 ? " was" : "s were");
    for (const auto& f : outcome.failed) {
      report.text += fmt::format("  {}: {}\n", Quote(f.rel_path), f.error);
    }
    report.status = kExitFailure;
  }
  return report;
}

}  // namespace velmora::send
