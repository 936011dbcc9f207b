// What the updater prints, spelled out here rather than taken from its
// sources, so that a changed byte in the updater shows as a failed
// comparison. The port lines differ by MIDI system and stay with the tests
// of each.
#pragma once

#include <cstddef>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace testsupport::texts {

// The text as the Windows program writes it: its stream is in text mode, so
// every line feed goes out as CR LF.
inline std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Control characters shown, so that a difference in a failed comparison of
// the output can be read.
inline std::string Visible(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

inline const std::string kBanner = "TERNAVIK Update V0.2 -> Korvanel III System\n";
inline const std::string kOpen = "OK: File 'KORVANEL.kit' is open.\n";
inline const std::string kPause = "Press any key to continue . . . \n";
// On the error stream, at every ending that leaves part of a kit in the module.
inline const std::string kModuleCondition =
    "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update "
    "again.\n";

// The handshake's endings.
inline const std::string kRequestLost = "Error: The MIDI Out of device is missing!\n\n";
inline const std::string kResetting = "Please wait the system reset and retry again!\n\n";
inline const std::string kMismatch = "Error: The device and the upgrade file is not matched!\n\n";

// The transfer's endings.
inline const std::string kDone = "\rTransferring.. 100% done.  \n";
inline const std::string kAllAccepted = kDone + "Target update successfully!\n\n";
inline const std::string kDeviceFinished = kAllAccepted + "The System is restart, please wait!\n\n";
inline const std::string kNotResponding = "\nFailed: Target is not responding.\n\n";
inline const std::string kOutMissing = "\nError: The MIDI Out of device is missing!\n\n";
inline const std::string kErrorLimit = "\nError in updating.\n";
inline const std::string kOutOfStep =
    "\nError in updating: the target's replies no longer match the records sent. Please run the update "
    "again.\n";

// What a refused record prints before it is sent again.
inline const std::string kCrcError = "\nThe CRC of the download file is error!\n";
inline const std::string kDamaged = "\nThe download file has been damaged!\n";
inline const std::string kEraseError = "\nThe MCU erases error!\n";
inline const std::string kVerifyError = "\nThe download file verifies error!\n";

// One print of the progress line.
inline std::string ProgressLine(char spinner, std::size_t percent) {
  char line[64];
  std::snprintf(line, sizeof line, "\r                        \rTransferring.. %c %zu%% done", spinner,
                percent);
  return line;
}

// The progress lines of a transfer, record by record: each transmission
// shows the spinner and the share of bytes accepted before it; a failed one
// steps the spinner back, so a record sent again shows the same line.
class ProgressText {
 public:
  explicit ProgressText(const std::vector<std::size_t>& sizes)
      : sizes_(sizes), total_(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0})) {}

  ProgressText& Accepted() {
    Line();
    accepted_ += sizes_[record_++];
    return *this;
  }
  ProgressText& Failed(const std::string& message = "") {
    Line();
    spinner_ = (spinner_ + 7) % 8;
    text_ += message;
    return *this;
  }
  ProgressText& AcceptedRecords(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Accepted();
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  void Line() {
    static const char kSpinner[] = "--\\\\||//";
    text_ += ProgressLine(kSpinner[spinner_], accepted_ * 100 / total_);
    spinner_ = (spinner_ + 1) % 8;
  }

  std::vector<std::size_t> sizes_;
  std::size_t total_;
  std::size_t accepted_ = 0;
  std::size_t record_ = 0;
  int spinner_ = 0;
  std::string text_;
};

}  // namespace testsupport::texts
