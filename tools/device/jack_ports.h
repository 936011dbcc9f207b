// The substitute device on JACK as a module behind a bridge shows itself
// there: one client of the module's name with the ports "MIDI In" and
// "MIDI Out". Each whole System Exclusive message that arrives goes to a
// handler, and what the device sends keeps the pause of a millisecond of
// frames between messages on the wire, as the updater's own output does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace device {

using MessageHandler = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

class JackDevicePort {
 public:
  virtual ~JackDevicePort() = default;
  // Queues the bytes whole for the next cycles; called from the in-cycle
  // handler it goes out in the cycle that brought the message. False once
  // the server is gone or the port closed, or when no room came within a
  // second.
  virtual bool Send(const std::uint8_t* bytes, std::size_t length) = 0;
  // Closes the client within a bound (a hung server never answers); the
  // handlers are not called after it returns true. False when the server
  // kept it.
  virtual bool Close() = 0;
};

// A client named client on the running server (never one started for us),
// active with both ports. Each message goes to inCycle on JACK's process
// thread when it is set (it must not block: what it sends leaves in that same
// cycle), else to arrived on a reader thread of the port's own. Null, with
// why, when no server answers or any step fails.
std::unique_ptr<JackDevicePort> OpenJackPort(const std::string& client, MessageHandler arrived,
                                             MessageHandler inCycle, std::string& why);

}  // namespace device
