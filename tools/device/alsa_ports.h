// The substitute device on ALSA as a module shows itself there: on the
// sequencer one client with one port both ways (as snd-usb-audio makes of a
// USB MIDI module), or on a rawmidi port (the module's own end of a USB
// cable, a gadget's card). Both hand each whole System Exclusive message
// that arrives to the handler, on a reader thread of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace device {

using MessageHandler = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

// Cuts a MIDI byte stream into whole System Exclusive messages, F0 to F7.
// Real-time bytes (F8-FF) may come anywhere and are left out, as a MIDI
// receiver must; any other status byte ends an unfinished message, which is
// dropped. Bytes outside a message are dropped too: the updater sends only
// System Exclusive.
class SysExAssembler {
 public:
  explicit SysExAssembler(MessageHandler handler) : handler_(std::move(handler)) {}
  void Feed(const std::uint8_t* bytes, std::size_t length);

 private:
  MessageHandler handler_;
  std::vector<std::uint8_t> message_;
  bool inside_ = false;
};

class AlsaDevicePort {
 public:
  virtual ~AlsaDevicePort() = default;
  // Sends the bytes whole; false when the port took them not within a second.
  virtual bool Send(const std::uint8_t* bytes, std::size_t length) = 0;
  // Stops the reader thread and closes the port; the handler is not called
  // after it returns.
  virtual void Close() = 0;
};

// A sequencer client named client with one port named port, readable and
// writable by subscription. Null, with why, when it cannot be made.
std::unique_ptr<AlsaDevicePort> OpenSequencerPort(const std::string& client, const std::string& port,
                                                  MessageHandler handler, std::string& why);

// The rawmidi port of that ALSA name ("hw:1,0"), input and output, opened
// non-blocking and waited on with poll.
std::unique_ptr<AlsaDevicePort> OpenRawMidiPort(const std::string& name, MessageHandler handler,
                                                std::string& why);

}  // namespace device
