// A scriptable MIDI system for the tests: device lists, the result of every
// call, a log of the calls in order, and incoming messages handed to the
// input callback from a thread of its own, as the system does.
//
// Time is virtual: Sleep advances a clock instead of sleeping, and a message
// scheduled for a moment is delivered when the clock reaches it, before
// Sleep returns. Runs are therefore fast and exactly repeatable.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "platform/platform.h"

namespace fake {

struct Device {
  std::string name;
  MMRESULT openResult = MMSYSERR_NOERROR;
  MMRESULT startResult = MMSYSERR_NOERROR;  // input devices only
  // What DRV_QUERYDEVICEINTERFACE gives for the port; "" when the system
  // answers that it does not support the query.
  std::string interfacePath = {};
};

struct Script {
  std::vector<Device> inputs;
  std::vector<Device> outputs;
  // Results of the output calls, taken one per call; 0 once a queue is empty.
  std::deque<MMRESULT> outPrepareResults;
  std::deque<MMRESULT> longMsgResults;
  std::deque<MMRESULT> outUnprepareResults;
  // Results of midiInClose, taken one per call; the fake's own answer once empty.
  std::deque<MMRESULT> inCloseResults;
  // Results of the input buffer's prepare and add, taken one per call; 0 once empty.
  std::deque<MMRESULT> inPrepareResults;
  std::deque<MMRESULT> inAddResults;
  // Log every Sleep call too (off: Sleep is only counted).
  bool logSleeps = true;
  // Programs other than the updater connected to the module's input, as the
  // layer names them (off Windows).
  std::string otherSenders;
  // Another updater holds the computer's turn.
  bool turnTaken = false;
  // The MIDI system's name as the platform gives it; empty: none reachable.
  std::string midiSystem = "the test's MIDI system";
  // What MidiTransportPolls answers: the polls a transport's own round trip
  // adds to every wait.
  std::uint16_t transportPolls = 0;
  // What MidiNoticeSinceOpen answers once this many messages have been sent
  // (the module gone, or another program on the updater's input, named by
  // noticeNames).
  MidiRunNotice notice = MidiRunNotice::None;
  std::size_t noticeAfterSends = 0;
  std::string noticeNames;
  // ... and not before this moment of the virtual clock (ms).
  std::uint64_t noticeAtMs = 0;
};

// What reaches the other end of the output port: the messages sent, and the
// replies (with their delays) that the other end sends back.
using Peer = std::function<device::Delivery(const std::uint8_t* message, std::size_t length)>;

void Reset(const Script& script);
void SetPeer(Peer peer);
// Replies waiting at the input port the moment it is started.
void SetPendingOnStart(std::vector<device::Reply> replies);

// Schedules a message at the input port, delayMs of virtual time from now. It
// comes back with the notice given: MIM_LONGERROR for one the system found
// incomplete or invalid (its bytes are written all the same).
void Schedule(std::vector<std::uint8_t> message, unsigned delayMs, UINT notice = MIM_LONGDATA);
// Hands a message to the callback at once, from the input thread, and waits
// until the callback has returned.
void DeliverNow(const std::vector<std::uint8_t>& message, UINT notice = MIM_LONGDATA);
// Hands a notice other than a long message to the callback, from the input thread.
void DeliverNotice(UINT notice);

// Called with each entry of the call log (Sleeps too, logged or not) on the
// thread that makes the call, before the call acts and with no lock of the
// fake held: a test may hold a thread there, or act at a chosen moment.
using CallHook = std::function<void(const std::string& call)>;
void SetCallHook(CallHook hook);
bool OnInputThread();

const std::vector<std::string>& Calls();
std::vector<std::string> CallsExceptSleeps();
std::vector<std::vector<std::uint8_t>> SentMessages();
std::uint64_t Now();  // virtual milliseconds so far
unsigned SleepCount(DWORD milliseconds);
unsigned PauseCount();          // console pauses run
int TimerPeriodsHeld();         // timeBeginPeriod calls not ended by timeEndPeriod
unsigned PausesInFinePeriod();  // console pauses run while a timer period was held
unsigned PausesHoldingTurn();   // console pauses run while the update turn was held
bool InputBufferQueued();       // a buffer is in the input port's hands
unsigned MessagesDropped();     // arrived with no buffer queued
unsigned InputPortsOpen();      // opened and not (successfully) closed
// When MidiNoticeSinceOpen first answered the scripted notice, in virtual
// ms; -1 while it never has.
std::int64_t NoticeToldAt();

}  // namespace fake
