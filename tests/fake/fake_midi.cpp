// The fake is a backend below the product's own multimedia calls
// (winmm_ports.cpp): the rules of headers, queues and closes the tests see
// are the product's; what is scripted here is the system below them.
#include "fake/fake_midi.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "fake/contract_calls.h"
#include "platform/winmm_emulation/midi_backend.h"
#include "platform/winmm_emulation/winmm_ports.h"

namespace fake {

// The caller's callback of a port, which the fake's own callback stands in
// front of (see midiInOpen below): what it hands back is seen here first.
// A port of a script gone (Reset) tells its caller nothing more.
template <typename Proc>
struct Listener {
  Proc callback = nullptr;
  DWORD_PTR instance = 0;
  bool gone = false;                     // under the world's lock
  std::set<const MIDIHDR*> queued = {};  // input buffers in the port's hands, under the world's lock
};
using InListener = Listener<MidiInProc>;
using OutListener = Listener<MidiOutProc>;

}  // namespace fake

// A port as the scripted system knows it: numbered from 0x100 for each
// script, inputs and outputs alike, as the call log names them.
struct midi_backend::Input {
  std::uintptr_t number = 0;
  unsigned device = 0;
  HMIDIIN owner = nullptr;
  bool open = true;
  fake::InListener* listener = nullptr;
};

struct midi_backend::Output {
  std::uintptr_t number = 0;
  unsigned device = 0;
  HMIDIOUT owner = nullptr;
  bool open = true;
  bool lost = false;
  fake::OutListener* listener = nullptr;
};

namespace fake {
namespace {

using InPort = midi_backend::Input;
using OutPort = midi_backend::Output;

struct Scheduled {
  std::uint64_t at;
  std::uint64_t order;
  std::vector<std::uint8_t> message;
  UINT notice;
};

// The input thread: runs one job at a time, and the caller waits for it.
class InputThread {
 public:
  InputThread() : worker_([this] { Run(); }) {}
  ~InputThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  std::thread::id id() const { return worker_.get_id(); }
  void RunAndWait(std::function<void()> job) {
    // One job at a time, whichever thread hands it over.
    std::lock_guard<std::mutex> caller(callers_);
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    wake_.notify_all();
    finished_.wait(lock, [this] { return done_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || job_; });
      if (stopping_) return;
      auto job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      job();
      lock.lock();
      done_ = true;
      finished_.notify_all();
    }
  }
  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::function<void()> job_;
  bool done_ = true;
  bool stopping_ = false;
  std::thread worker_;
};

struct World {
  std::recursive_mutex mutex;
  Script script;
  Peer peer;
  std::vector<device::Reply> pendingOnStart;
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::unique_ptr<InPort>> inPorts;  // in the order opened
  std::vector<std::unique_ptr<OutPort>> outPorts;
  // The callers' callbacks of the ports above, and the one of an open under way.
  std::vector<std::unique_ptr<InListener>> inListeners;
  std::vector<std::unique_ptr<OutListener>> outListeners;
  InListener* openingIn = nullptr;
  OutListener* openingOut = nullptr;
  std::uintptr_t nextHandle = 0x100;
  std::uint64_t now = 0;
  std::uint64_t order = 0;
  std::vector<Scheduled> scheduled;
  std::map<DWORD, unsigned> sleeps;
  unsigned pauses = 0;
  int timerPeriods = 0;             // timeBeginPeriod calls not yet ended
  unsigned pausesInFinePeriod = 0;  // pauses run while one was held
  bool turnHeld = false;
  unsigned pausesHoldingTurn = 0;
  unsigned dropped = 0;
  std::int64_t noticeToldAt = -1;
  CallHook hook;
  // Held while a message or notice is handed to the contract, and by a
  // close: once closed, a port is delivered nothing more, as on a system.
  std::recursive_mutex delivering;
};

World& W() {
  static World world;
  return world;
}

InputThread& Input() {
  static InputThread thread;
  return thread;
}

void RunHook(const std::string& entry) {
  CallHook hook;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    hook = W().hook;
  }
  if (hook) hook(entry);
}

void Log(std::string entry) {
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    W().calls.push_back(entry);
  }
  RunHook(entry);
}

std::string Hex(std::uintptr_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(v));
  return text;
}

// On the input thread: the message goes to the first port listening, into
// its first queued buffer, as the system does; dropped when none takes it.
void DeliverOnInputThread(const std::vector<std::uint8_t>& message, UINT notice) {
  std::lock_guard<std::recursive_mutex> delivering(W().delivering);
  std::vector<HMIDIIN> owners;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    for (const auto& port : W().inPorts)
      if (port->open) owners.push_back(port->owner);
  }
  for (HMIDIIN owner : owners) {
    const winmm_ports::Delivery delivery =
        winmm_ports::Deliver(owner, message.data(), message.size(), notice != MIM_LONGERROR);
    if (delivery == winmm_ports::Delivery::Taken) return;
    if (delivery == winmm_ports::Delivery::NoBuffer) break;
  }
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  ++W().dropped;
}

void DeliverDue() {
  for (;;) {
    std::vector<std::uint8_t> message;
    UINT notice = MIM_LONGDATA;
    {
      std::lock_guard<std::recursive_mutex> lock(W().mutex);
      auto& list = W().scheduled;
      auto next = list.end();
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->at > W().now) continue;
        if (next == list.end() || it->at < next->at || (it->at == next->at && it->order < next->order))
          next = it;
      }
      if (next == list.end()) return;
      message = std::move(next->message);
      notice = next->notice;
      list.erase(next);
    }
    Input().RunAndWait([&] { DeliverOnInputThread(message, notice); });
  }
}

void ScheduleReplies(const std::vector<device::Reply>& replies) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  for (const auto& reply : replies)
    W().scheduled.push_back({W().now + reply.delayMs, W().order++, reply.bytes, MIM_LONGDATA});
}

MMRESULT TakeResult(std::deque<MMRESULT>& results) {
  if (results.empty()) return MMSYSERR_NOERROR;
  MMRESULT r = results.front();
  results.pop_front();
  return r;
}

std::string Hex(const void* handle) { return Hex(reinterpret_cast<std::uintptr_t>(handle)); }

}  // namespace

void Reset(const Script& script) {
  Input();  // started before any test thread touches the world
  // The ports of the system before go with it, closed or not: the contract
  // lets go of what a port still holds, and the caller, whose buffers and
  // callback may be gone with its test, hears nothing of it.
  std::vector<std::unique_ptr<InPort>> inPorts;
  std::vector<std::unique_ptr<OutPort>> outPorts;
  std::vector<std::unique_ptr<InListener>> inListeners;
  std::vector<std::unique_ptr<OutListener>> outListeners;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    inPorts.swap(W().inPorts);
    outPorts.swap(W().outPorts);
    inListeners.swap(W().inListeners);
    outListeners.swap(W().outListeners);
    for (const auto& listener : inListeners) listener->gone = true;
    for (const auto& listener : outListeners) listener->gone = true;
  }
  for (const auto& port : inPorts) {
    if (!port->open) continue;
    contract_midiInReset(port->owner);
    contract_midiInClose(port->owner);
  }
  for (const auto& port : outPorts)
    if (port->open) contract_midiOutClose(port->owner);
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  World& w = W();
  w.script = script;
  w.peer = nullptr;
  w.pendingOnStart.clear();
  w.calls.clear();
  w.sent.clear();
  w.nextHandle = 0x100;
  w.now = 0;
  w.scheduled.clear();
  w.sleeps.clear();
  w.pauses = 0;
  w.noticeToldAt = -1;
  w.timerPeriods = 0;
  w.pausesInFinePeriod = 0;
  w.turnHeld = false;
  w.pausesHoldingTurn = 0;
  w.dropped = 0;
  w.hook = nullptr;
}

void SetPeer(Peer peer) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  W().peer = std::move(peer);
}

void SetPendingOnStart(std::vector<device::Reply> replies) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  W().pendingOnStart = std::move(replies);
}

void Schedule(std::vector<std::uint8_t> message, unsigned delayMs, UINT notice) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  W().scheduled.push_back({W().now + delayMs, W().order++, std::move(message), notice});
}

void DeliverNow(const std::vector<std::uint8_t>& message, UINT notice) {
  Input().RunAndWait([&] { DeliverOnInputThread(message, notice); });
}

void SetCallHook(CallHook hook) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  W().hook = std::move(hook);
}

bool OnInputThread() { return std::this_thread::get_id() == Input().id(); }

void DeliverNotice(UINT notice) {
  Input().RunAndWait([&] {
    std::lock_guard<std::recursive_mutex> delivering(W().delivering);
    HMIDIIN owner = nullptr;
    InListener* listener = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(W().mutex);
      for (const auto& port : W().inPorts) {
        if (port->open) {
          owner = port->owner;
          listener = port->listener;
        }
      }
    }
    // Straight to the caller's callback, as a system tells such a notice.
    if (listener != nullptr && listener->callback != nullptr)
      listener->callback(owner, notice, listener->instance, 0, 0);
  });
}

const std::vector<std::string>& Calls() { return W().calls; }

std::vector<std::string> CallsExceptSleeps() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  std::vector<std::string> out;
  for (const auto& c : W().calls)
    if (c.rfind("Sleep(", 0) != 0) out.push_back(c);
  return out;
}

std::vector<std::vector<std::uint8_t>> SentMessages() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().sent;
}

std::uint64_t Now() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().now;
}

unsigned SleepCount(DWORD milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().sleeps[milliseconds];
}

std::int64_t NoticeToldAt() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().noticeToldAt;
}

unsigned PauseCount() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().pauses;
}

int TimerPeriodsHeld() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().timerPeriods;
}

unsigned PausesInFinePeriod() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().pausesInFinePeriod;
}

unsigned PausesHoldingTurn() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().pausesHoldingTurn;
}

// A buffer counts from the contract's taking it until it comes back through
// the callback.
bool InputBufferQueued() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  for (const auto& port : W().inPorts)
    if (port->open && port->listener != nullptr && !port->listener->queued.empty()) return true;
  return false;
}

unsigned MessagesDropped() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().dropped;
}

unsigned InputPortsOpen() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  unsigned open = 0;
  for (const auto& port : W().inPorts) open += port->open ? 1 : 0;
  return open;
}

}  // namespace fake

using fake::Log;
using fake::W;

namespace midi_backend {

namespace {

const std::vector<fake::Device>& List(Side side) {
  return side == Side::Input ? W().script.inputs : W().script.outputs;
}

// A port of the device as scripted, numbered in the one count of both sides.
template <typename Port, typename Owner>
MMRESULT Open(const std::vector<fake::Device>& devices, std::vector<std::unique_ptr<Port>>& ports,
              Owner owner, UINT device, Port*& opened) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (device >= devices.size()) return MMSYSERR_BADDEVICEID;
  if (devices[device].openResult != MMSYSERR_NOERROR) return devices[device].openResult;
  auto port = std::make_unique<Port>();
  port->number = W().nextHandle++;
  port->device = device;
  port->owner = owner;
  opened = port.get();
  ports.push_back(std::move(port));
  return MMSYSERR_NOERROR;
}

}  // namespace

unsigned DeviceCount(Side side) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return static_cast<unsigned>(List(side).size());
}

bool DeviceName(Side side, UINT_PTR device, std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (device >= List(side).size()) return false;
  name = List(side)[device].name.substr(0, MAXPNAMELEN - 1);
  return true;
}

// The interface path queries change nothing, so they are not logged: the
// call log stays the story of what was opened and sent.
bool DevicePath(Side side, UINT_PTR device, std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (device >= List(side).size()) return false;
  path = List(side)[device].interfacePath;
  return true;
}

MMRESULT OpenInput(HMIDIIN owner, UINT device, Input*& input, bool& ownerKept) {
  ownerKept = false;
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  const MMRESULT result = Open(W().script.inputs, W().inPorts, owner, device, input);
  if (result == MMSYSERR_NOERROR) input->listener = W().openingIn;
  return result;
}

MMRESULT StartInput(Input* input) {
  std::vector<device::Reply> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    const MMRESULT result = W().script.inputs[input->device].startResult;
    if (result != MMSYSERR_NOERROR) return result;
    pending = std::move(W().pendingOnStart);
    W().pendingOnStart.clear();
  }
  fake::ScheduleReplies(pending);
  fake::DeliverDue();
  return MMSYSERR_NOERROR;
}

// A port of a script gone hands nothing back: its buffers may be gone too.
void OnInputThread(Input* input, const std::function<void()>& job) {
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    if (input->listener != nullptr && input->listener->gone) return;
  }
  fake::Input().RunAndWait(job);
}

bool CloseInput(Input* input) {
  std::lock_guard<std::recursive_mutex> delivering(W().delivering);
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  input->open = false;
  return true;
}

MMRESULT OpenOutput(HMIDIOUT owner, UINT device, Output*& output) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  const MMRESULT result = Open(W().script.outputs, W().outPorts, owner, device, output);
  if (result == MMSYSERR_NOERROR) output->listener = W().openingOut;
  return result;
}

// What the other end makes of the message: its replies are scheduled, and a
// refusal loses the port, as an unplugged device does.
MMRESULT Send(Output* output, const unsigned char* bytes, std::size_t length) {
  std::vector<std::uint8_t> message(bytes, bytes + length);
  fake::Peer peer;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    peer = W().peer;
  }
  if (peer) {
    device::Delivery delivery = peer(message.data(), message.size());
    if (delivery.refused) {
      std::lock_guard<std::recursive_mutex> lock(W().mutex);
      output->lost = true;
      return MMSYSERR_NODRIVER;
    }
    fake::ScheduleReplies(delivery.replies);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    W().sent.push_back(std::move(message));
  }
  fake::DeliverDue();
  return MMSYSERR_NOERROR;
}

bool CloseOutput(Output* output) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  output->open = false;
  return true;
}

bool SharedWith(Output*, char* names, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  const std::string& others = W().script.otherSenders;
  if (size > 0) {
    std::strncpy(names, others.c_str(), size - 1);
    names[size - 1] = '\0';
  }
  return !others.empty();
}

MidiRunNotice Noticed(char* names, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  const fake::Script& script = W().script;
  if (script.notice == MidiRunNotice::None || W().sent.size() < script.noticeAfterSends ||
      W().now < script.noticeAtMs)
    return MidiRunNotice::None;
  if (W().noticeToldAt < 0) W().noticeToldAt = static_cast<std::int64_t>(W().now);
  if (size > 0) {
    std::strncpy(names, script.noticeNames.c_str(), size - 1);
    names[size - 1] = '\0';
  }
  return script.notice;
}

}  // namespace midi_backend

void Sleep(DWORD milliseconds) {
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    if (W().script.logSleeps) W().calls.push_back("Sleep(" + std::to_string(milliseconds) + ")");
    ++W().sleeps[milliseconds];
    W().now += milliseconds;
  }
  fake::RunHook("Sleep(" + std::to_string(milliseconds) + ")");
  fake::DeliverDue();
}

// On the fake's clock, as Sleep: a reply due within the pause is delivered
// at its moment, and the wait's next look finds it.
void PauseForReply(DWORD milliseconds) { Sleep(milliseconds); }

std::uint64_t MonotonicMicroseconds() { return fake::Now() * 1000; }

// Whole milliseconds of the fake's clock, each as Sleep counts them.
void PauseUntil(std::uint64_t until) {
  const std::uint64_t now = MonotonicMicroseconds();
  if (now < until) Sleep(static_cast<DWORD>((until - now + 999) / 1000));
}
void PauseForReplyUntil(std::uint64_t until) { PauseUntil(until); }
void WakeReplyPause() {}

MMRESULT timeBeginPeriod(UINT) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  ++W().timerPeriods;
  return MMSYSERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  --W().timerPeriods;
  return MMSYSERR_NOERROR;
}

// Not logged: the updater's own calls are what the logs show.
bool MidiTransportSpacesMessages() { return false; }

std::uint16_t MidiTransportPolls() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().script.transportPolls;
}

void RunPauseCommand() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  ++W().pauses;
  if (W().timerPeriods > 0) ++W().pausesInFinePeriod;
  if (W().turnHeld) ++W().pausesHoldingTurn;
}

// The log names the fake; --list, the scripted system.
const char* MidiSystemName(MidiSystemWording wording) {
  if (wording == MidiSystemWording::Logged) return "in-process fake";
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().script.midiSystem.empty() ? nullptr : W().script.midiSystem.c_str();
}

bool TakeUpdateTurn() {
  Log("TakeUpdateTurn");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (W().script.turnTaken) return false;
  W().turnHeld = true;
  return true;
}

void GiveBackUpdateTurn() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  W().turnHeld = false;
}

// The updater's multimedia calls reach the fake first: each is logged, a
// scripted result stands in for the call, and otherwise the product's own
// rules (the contract, built under other names) answer it.
namespace {

// The scripted system's port behind a handle the contract holds open; null
// for a handle that is none.
template <typename Port, typename Handle>
Port* PortOf(std::vector<std::unique_ptr<Port>>& ports, Handle handle) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  for (const auto& port : ports) {
    if (port->owner == handle && port->open) return port.get();
  }
  return nullptr;
}

template <typename Handle>
std::string Named(Handle handle) {
  if constexpr (std::is_same_v<Handle, HMIDIIN>) {
    if (const fake::InPort* port = PortOf(W().inPorts, handle)) return fake::Hex(port->number);
  } else {
    if (const fake::OutPort* port = PortOf(W().outPorts, handle)) return fake::Hex(port->number);
  }
  return fake::Hex(handle);
}

// The scripted result of a call on an open port; 0 once its queue is empty.
MMRESULT Scripted(bool open, std::deque<MMRESULT> fake::Script::*results) {
  if (!open) return MMSYSERR_NOERROR;
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return fake::TakeResult(W().script.*results);
}

bool IsOpenIn(HMIDIIN port) { return PortOf(W().inPorts, port) != nullptr; }
bool IsOpenOut(HMIDIOUT port) { return PortOf(W().outPorts, port) != nullptr; }

// What the contract tells a port reaches the caller through these: a buffer
// handed back leaves the port's hands before the caller may queue it again.
void CALLBACK HeardIn(HMIDIIN port, UINT notice, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
  auto* listener = reinterpret_cast<fake::InListener*>(instance);
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    if (listener->gone) return;
    if (notice == MIM_LONGDATA || notice == MIM_LONGERROR)
      listener->queued.erase(reinterpret_cast<const MIDIHDR*>(param1));
  }
  if (listener->callback != nullptr) listener->callback(port, notice, listener->instance, param1, param2);
}

void CALLBACK HeardOut(HMIDIOUT port, UINT notice, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
  auto* listener = reinterpret_cast<fake::OutListener*>(instance);
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    if (listener->gone) return;
  }
  if (listener->callback != nullptr) listener->callback(port, notice, listener->instance, param1, param2);
}

// An open the contract would take goes to it with the fake's callback in
// front of the caller's; one it refuses goes as it came, for the same answer.
template <typename Proc, typename Listener, typename Heard>
bool StandInFront(DWORD_PTR& callback, DWORD_PTR& instance, DWORD& flags, Heard heard,
                  std::vector<std::unique_ptr<Listener>>& listeners, Listener*& opening) {
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return false;
  if (kind == CALLBACK_FUNCTION && callback == 0) return false;
  auto listener = std::make_unique<Listener>();
  listener->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<Proc>(callback) : nullptr;
  listener->instance = instance;
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  opening = listener.get();
  listeners.push_back(std::move(listener));
  callback = reinterpret_cast<DWORD_PTR>(heard);
  instance = reinterpret_cast<DWORD_PTR>(opening);
  flags = (flags & ~CALLBACK_TYPEMASK) | CALLBACK_FUNCTION;
  return true;
}

void OpenEnded(fake::InListener*& opening) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  opening = nullptr;
}
void OpenEnded(fake::OutListener*& opening) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  opening = nullptr;
}

}  // namespace

UINT midiInGetNumDevs() {
  Log("midiInGetNumDevs");
  return contract_midiInGetNumDevs();
}
UINT midiOutGetNumDevs() {
  Log("midiOutGetNumDevs");
  return contract_midiOutGetNumDevs();
}
MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT size) {
  Log("midiInGetDevCapsA(" + std::to_string(device) + ")");
  return contract_midiInGetDevCapsA(device, caps, size);
}
MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT size) {
  Log("midiOutGetDevCapsA(" + std::to_string(device) + ")");
  return contract_midiOutGetDevCapsA(device, caps, size);
}
// The interface path queries change nothing, so they are not logged.
MMRESULT midiInMessage(HMIDIIN port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  return contract_midiInMessage(port, message, first, second);
}
MMRESULT midiOutMessage(HMIDIOUT port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  return contract_midiOutMessage(port, message, first, second);
}
MMRESULT midiInOpen(LPHMIDIIN port, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  Log("midiInOpen(" + std::to_string(device) + ")");
  if (!StandInFront<MidiInProc>(callback, instance, flags, &HeardIn, W().inListeners, W().openingIn))
    return contract_midiInOpen(port, device, callback, instance, flags);
  const MMRESULT result = contract_midiInOpen(port, device, callback, instance, flags);
  OpenEnded(W().openingIn);
  return result;
}
MMRESULT midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT size) {
  Log("midiInPrepareHeader(" + Named(port) + ")");
  if (const MMRESULT scripted = Scripted(IsOpenIn(port), &fake::Script::inPrepareResults)) return scripted;
  return contract_midiInPrepareHeader(port, header, size);
}
MMRESULT midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT size) {
  Log("midiInUnprepareHeader(" + Named(port) + ")");
  return contract_midiInUnprepareHeader(port, header, size);
}
MMRESULT midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT size) {
  Log("midiInAddBuffer(" + Named(port) + ")");
  if (const MMRESULT scripted = Scripted(IsOpenIn(port), &fake::Script::inAddResults)) return scripted;
  // Counted before the contract takes it: the input thread may hand it back
  // before the call returns.
  fake::InListener* listener = nullptr;
  bool counted = false;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    if (fake::InPort* input = PortOf(W().inPorts, port)) listener = input->listener;
    if (listener != nullptr) counted = listener->queued.insert(header).second;
  }
  const MMRESULT result = contract_midiInAddBuffer(port, header, size);
  if (result != MMSYSERR_NOERROR && counted) {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    listener->queued.erase(header);
  }
  return result;
}
MMRESULT midiInStart(HMIDIIN port) {
  Log("midiInStart(" + Named(port) + ")");
  return contract_midiInStart(port);
}
MMRESULT midiInStop(HMIDIIN port) {
  Log("midiInStop(" + Named(port) + ")");
  return contract_midiInStop(port);
}
MMRESULT midiInReset(HMIDIIN port) {
  Log("midiInReset(" + Named(port) + ")");
  return contract_midiInReset(port);
}
MMRESULT midiInClose(HMIDIIN port) {
  Log("midiInClose(" + Named(port) + ")");
  if (const MMRESULT scripted = Scripted(IsOpenIn(port), &fake::Script::inCloseResults)) return scripted;
  return contract_midiInClose(port);
}
MMRESULT midiOutOpen(LPHMIDIOUT port, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  Log("midiOutOpen(" + std::to_string(device) + ")");
  if (!StandInFront<MidiOutProc>(callback, instance, flags, &HeardOut, W().outListeners, W().openingOut))
    return contract_midiOutOpen(port, device, callback, instance, flags);
  const MMRESULT result = contract_midiOutOpen(port, device, callback, instance, flags);
  OpenEnded(W().openingOut);
  return result;
}
MMRESULT midiOutPrepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT size) {
  Log("midiOutPrepareHeader");
  if (const MMRESULT scripted = Scripted(IsOpenOut(port), &fake::Script::outPrepareResults)) return scripted;
  return contract_midiOutPrepareHeader(port, header, size);
}
MMRESULT midiOutLongMsg(HMIDIOUT port, LPMIDIHDR header, UINT size) {
  Log("midiOutLongMsg(" + std::to_string(header != nullptr ? header->dwBufferLength : 0) + ")");
  if (const fake::OutPort* output = PortOf(W().outPorts, port)) {
    {
      std::lock_guard<std::recursive_mutex> lock(W().mutex);
      if (output->lost) return MMSYSERR_NODRIVER;
    }
    if (const MMRESULT scripted = Scripted(true, &fake::Script::longMsgResults)) return scripted;
  }
  return contract_midiOutLongMsg(port, header, size);
}
MMRESULT midiOutUnprepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT size) {
  Log("midiOutUnprepareHeader");
  if (const MMRESULT scripted = Scripted(IsOpenOut(port), &fake::Script::outUnprepareResults))
    return scripted;
  return contract_midiOutUnprepareHeader(port, header, size);
}
MMRESULT midiOutReset(HMIDIOUT port) {
  Log("midiOutReset");
  return contract_midiOutReset(port);
}
MMRESULT midiOutClose(HMIDIOUT port) {
  Log("midiOutClose(" + Named(port) + ")");
  return contract_midiOutClose(port);
}
bool MidiOutSharedWith(HMIDIOUT port, char* names, std::size_t size) {
  Log("MidiOutSharedWith(" + Named(port) + ")");
  return contract_MidiOutSharedWith(port, names, size);
}
