// One table of faults at the places of an update where they matter, each with
// the ending the updater must come to. The same table runs in-process against
// the substitute device on the fake MIDI system (virtual time) and through
// JACK against the device program, so the two runs cannot tell different
// stories of one fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "support/updater_texts.h"

namespace matrix {

enum class Ending {
  AllAccepted,
  DeviceFinished,  // 0x77 below the limit
  ErrorLimit,
  NoAnswer,     // the handshake's 19 requests or a record's 20 transmissions
  OutputLost,   // a full chunk could not go out
  RequestLost,  // the update request could not go out
  Resetting,
  Mismatch,
  OutOfStep,  // a reply no wait asked for contradicts one taken
  // What the MIDI system told: the module gone, another program on the
  // updater's input (kOtherProgram names it).
  ModuleGone,
  OtherProgram,
};

// The transfer as the progress display tells it: transmissions accepted, and
// transmissions that failed (each followed by the message the failure
// prints). The transmission an ending comes in counts as a failed one.
struct Step {
  bool accepted;
  int times;
  std::string message;
};
inline Step Ok(int times = 1) { return {true, times, ""}; }
inline Step Again(int times = 1, std::string message = "") { return {false, times, std::move(message)}; }

// The messages of a refusal, and every other text the updater prints.
using namespace testsupport::texts;

enum class Runs { Both, InProcessOnly, JackOnly };
enum class ServerFault { None, Killed, Frozen };
// What the MIDI system tells once the device has taken intrusionAfter
// messages: another program has connected itself to the updater's input
// and sends F0 77 01 F7, a finish, from then on; or the module has gone and
// come back at once under its names, reconnected, its update forgotten.
// WinMM tells of neither, so the Windows rig runs none of these.
enum class Intrusion { None, OtherProgramsFinish, ModuleReboots };
// The other program's client name.
inline const std::string kOtherProgram = "korvanel-matrix-other";

struct Scenario {
  std::string group;  // JACK: the scenarios of a group share a server
  std::string name;
  std::vector<std::size_t> sizes;  // the kit's records
  std::function<void(device::Config&)> device;
  std::vector<Step> transfer;
  Ending ending;
  // Success: records of the kit the device holds at the end; -1 for the
  // records accepted in `transfer` (a device that reports 0x77 on accepting
  // a record holds that one too). Out of step: the kit's first records it
  // must hold alone, or -1 for no check.
  int kept = -1;
  // Through JACK the progress lines are fixed only where no delay comes
  // near a wait; elsewhere the rest of the output still is.
  bool jackExact = true;
  Runs runs = Runs::Both;
  unsigned refuseSend = 0;  // in-process: the n-th send (from 1) is refused by the system
  // In-process: the update requests the device must have seen; -1 for no check.
  int requests = -1;
  ServerFault server = ServerFault::None;
  // Through JACK: the fault once the device has taken this many messages.
  std::size_t serverFaultAfter = 0;
  Intrusion intrusion = Intrusion::None;
  std::size_t intrusionAfter = 0;
};

// The table's groups, for each runner to instantiate by name: X(Handshake) ...
#define KORVANEL_MATRIX_GROUPS(X) \
  X(Handshake) X(FirstRecord) X(MiddleRecord) X(LastRecord) X(Boundary) X(Attempts) X(Timing)

const std::vector<Scenario>& Scenarios();
std::vector<Scenario> Group(const std::string& group, Runs runs);

// The kit of the scenario, as the tests write it.
std::vector<std::uint8_t> Image(const Scenario& s);
// The device of this build's model with the scenario's faults.
device::Config DeviceConfig(const Scenario& s);
// The same faults as korvanel-device options.
std::vector<std::string> DeviceOptions(const device::Config& config);

// What the updater prints after the lines naming the ports.
std::string ExpectedBody(const Scenario& s);
int ExpectedExitStatus(Ending ending);
// The error stream: the module's condition after every ending that leaves a
// part of the kit in it (a record went out, the update did not finish),
// nothing otherwise.
std::string ExpectedError(const Scenario& s);
bool Succeeds(Ending ending);
std::size_t AcceptedRecords(const Scenario& s);
// The records the device must hold at a success ending.
std::size_t KeptRecords(const Scenario& s);
// The device's last word on each record at a success ending (0x77 on the
// record it finished at).
std::map<unsigned, std::uint8_t> ExpectedLastWords(const Scenario& s);

// "" when the device holds whole records of the kit, in order, none twice.
std::string WholeRecordsFault(const Scenario& s, const std::vector<std::uint8_t>& held);

// What is wrong with what the device holds at the end ("" when nothing):
// after a success the kit's records it must hold and its last word on each;
// after a failure whole records of the kit in order, none twice, at least
// those accepted.
std::string DeviceHoldingFault(const Scenario& s, const std::vector<std::uint8_t>& held,
                               const std::map<unsigned, std::uint8_t>& lastWords);

// The output without its progress lines: its messages and verdict, in order.
std::string WithoutProgress(const std::string& out);
std::size_t ProgressLines(const std::string& out);
// The most the protocol's waits add up to over the handshake and this many
// transmissions of the scenario's records, in milliseconds of pauses.
std::uint64_t ProtocolBoundMs(const Scenario& s, std::size_t transmissions);

void PrintTo(const Scenario& s, std::ostream* os);

// For messages of failed tests: control characters shown.
using testsupport::texts::Visible;

}  // namespace matrix
