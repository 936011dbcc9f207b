// The texts the MIDI port stage prints; the protocol reports a lost output
// with the same words.
#pragma once

inline constexpr char kNoDeviceMessage[] = "Error: Did not find the USB Audio device, please check!\n\n";
inline constexpr char kTooManyDevicesMessage[] =
    "Error:Does your computer have identified %d USB audiol devices, Please remove the other USB "
    "audiol devices!\n\n";
inline constexpr char kInputMissingMessage[] = "Error: The MIDI In of device is missing!\n\n";
inline constexpr char kOutputMissingMessage[] = "Error: The MIDI Out of device is missing!\n\n";
inline constexpr char kInputOpenMessage[] = "MIDI IN DEVICE: %s\r\n";
inline constexpr char kOutputOpenMessage[] = "MIDI OUT DEVICE: %s\r\n";

// Our own words: another updater holds the computer's turn, or another
// program sends to the module's input (its names fill the placeholder).
inline constexpr char kAnotherUpdateMessage[] =
    "Error: Another update is running on this computer. Let it finish, then start this one again.\n\n";
inline constexpr char kSharedInputMessage[] =
    "Error: Another program sends to the module's MIDI input: %s. Close it or undo its connection, then "
    "start the update again.\n\n";
inline constexpr char kOtherSenderMessage[] =
    "Error: Another program sends to the updater's MIDI input: %s. Close it or undo its connection, then "
    "start the update again.\n\n";
