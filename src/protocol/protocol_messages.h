// The texts the handshake and the transfer print; both give up on a silent
// device with the same words.
#pragma once

inline constexpr char kResettingMessage[] = "Please wait the system reset and retry again!\n\n";
inline constexpr char kMismatchMessage[] = "Error: The device and the upgrade file is not matched!\n\n";
inline constexpr char kNoAnswerMessage[] = "\nFailed: Target is not responding.\n\n";

// Formats: the progress line is redrawn in place, and its last state ends it.
inline constexpr char kProgressMessage[] = "\r                        \rTransferring.. %c %d%% done";
inline constexpr char kDoneMessage[] = "\rTransferring.. 100%% done.  \n";

inline constexpr char kSuccessMessage[] = "Target update successfully!\n";
inline constexpr char kRestartMessage[] = "\nThe System is restart, please wait!\n\n";
inline constexpr char kErrorLimitMessage[] = "\nError in updating.\n";
// Ours: a reply no wait asked for contradicts an answer already taken.
inline constexpr char kOutOfStepMessage[] =
    "\nError in updating: the target's replies no longer match the records sent. Please run the update "
    "again.\n";
inline constexpr char kDamagedMessage[] = "\nThe download file has been damaged!\n";
inline constexpr char kVerifyErrorMessage[] = "\nThe download file verifies error!\n";
inline constexpr char kEraseErrorMessage[] = "\nThe MCU erases error!\n";
inline constexpr char kCrcErrorMessage[] = "\nThe CRC of the download file is error!\n";
