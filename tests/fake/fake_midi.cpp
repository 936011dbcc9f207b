#include "fake/fake_midi.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace fake {
namespace {

struct InPort {
  unsigned device = 0;
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  bool open = true;
  bool started = false;
  std::deque<MIDIHDR*> queued;
};

struct OutPort {
  unsigned device = 0;
  bool open = true;
  bool lost = false;
};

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
  std::map<std::uintptr_t, InPort> inPorts;
  std::map<std::uintptr_t, OutPort> outPorts;
  std::uintptr_t nextHandle = 0x100;
  std::uint64_t now = 0;
  std::uint64_t order = 0;
  std::vector<Scheduled> scheduled;
  std::map<DWORD, unsigned> sleeps;
  unsigned pauses = 0;
  int timerPeriods = 0;            // timeBeginPeriod calls not yet ended
  unsigned pausesInFinePeriod = 0; // pauses run while one was held
  bool turnHeld = false;
  unsigned pausesHoldingTurn = 0;
  unsigned dropped = 0;
  CallHook hook;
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

void CopyName(const std::vector<Device>& list, UINT_PTR index, char* out) {
  std::memset(out, 0, MAXPNAMELEN);
  if (index < list.size()) std::strncpy(out, list[index].name.c_str(), MAXPNAMELEN - 1);
}

// On the input thread: write the message into the first queued buffer and
// hand it back through the callback, as the system does.
void DeliverOnInputThread(const std::vector<std::uint8_t>& message, UINT notice) {
  MidiInProc callback = nullptr;
  HMIDIIN handle = nullptr;
  DWORD_PTR instance = 0;
  MIDIHDR* header = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    for (auto& [h, port] : W().inPorts) {
      if (!port.open || !port.started) continue;
      if (port.queued.empty()) {
        ++W().dropped;
        return;
      }
      header = port.queued.front();
      port.queued.pop_front();
      callback = port.callback;
      handle = reinterpret_cast<HMIDIIN>(h);
      instance = port.instance;
      break;
    }
    if (!header) {
      ++W().dropped;
      return;
    }
    const std::size_t n = std::min<std::size_t>(message.size(), header->dwBufferLength);
    for (std::size_t i = 0; i < n; ++i)
      std::atomic_ref<char>(header->lpData[i]).store(static_cast<char>(message[i]), std::memory_order_relaxed);
    header->dwBytesRecorded = static_cast<DWORD>(n);
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
  }
  callback(handle, notice, instance, reinterpret_cast<DWORD_PTR>(header), 0);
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

InPort* FindIn(HMIDIIN port) {
  auto it = W().inPorts.find(reinterpret_cast<std::uintptr_t>(port));
  return it == W().inPorts.end() || !it->second.open ? nullptr : &it->second;
}

OutPort* FindOut(HMIDIOUT port) {
  auto it = W().outPorts.find(reinterpret_cast<std::uintptr_t>(port));
  return it == W().outPorts.end() || !it->second.open ? nullptr : &it->second;
}

}  // namespace

void Reset(const Script& script) {
  Input();  // started before any test thread touches the world
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  World& w = W();
  w.script = script;
  w.peer = nullptr;
  w.pendingOnStart.clear();
  w.calls.clear();
  w.sent.clear();
  w.inPorts.clear();
  w.outPorts.clear();
  w.nextHandle = 0x100;
  w.now = 0;
  w.scheduled.clear();
  w.sleeps.clear();
  w.pauses = 0;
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
    MidiInProc callback = nullptr;
    HMIDIIN handle = nullptr;
    DWORD_PTR instance = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(W().mutex);
      for (auto& [h, port] : W().inPorts) {
        if (!port.open) continue;
        callback = port.callback;
        handle = reinterpret_cast<HMIDIIN>(h);
        instance = port.instance;
      }
    }
    if (callback) callback(handle, notice, instance, 0, 0);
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

bool InputBufferQueued() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  for (auto& [h, port] : W().inPorts)
    if (port.open && !port.queued.empty()) return true;
  return false;
}

unsigned MessagesDropped() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return W().dropped;
}

unsigned InputPortsOpen() {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  unsigned open = 0;
  for (auto& [h, port] : W().inPorts) open += port.open ? 1 : 0;
  return open;
}

}  // namespace fake

using fake::Log;
using fake::W;

UINT midiInGetNumDevs() {
  Log("midiInGetNumDevs");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return static_cast<UINT>(W().script.inputs.size());
}

UINT midiOutGetNumDevs() {
  Log("midiOutGetNumDevs");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return static_cast<UINT>(W().script.outputs.size());
}

MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT) {
  Log("midiInGetDevCapsA(" + std::to_string(device) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  fake::CopyName(W().script.inputs, device, caps->szPname);
  return device < W().script.inputs.size() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT) {
  Log("midiOutGetDevCapsA(" + std::to_string(device) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  fake::CopyName(W().script.outputs, device, caps->szPname);
  return device < W().script.outputs.size() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

namespace fake {

// The interface path queries, by device index. They change nothing, so they
// are not logged: the call log stays the story of what was opened and sent.
MMRESULT InterfaceMessage(const std::vector<Device>& list, UINT_PTR device, UINT message, DWORD_PTR first,
                          DWORD_PTR second) {
  if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
    return MMSYSERR_NOTSUPPORTED;
  if (device >= list.size()) return MMSYSERR_BADDEVICEID;
  const std::string& path = list[device].interfacePath;
  if (path.empty()) return MMSYSERR_NOTSUPPORTED;
  const ULONG bytes = static_cast<ULONG>((path.size() + 1) * sizeof(WCHAR));
  if (message == DRV_QUERYDEVICEINTERFACESIZE) {
    *reinterpret_cast<ULONG*>(first) = bytes;
    return MMSYSERR_NOERROR;
  }
  if (second < bytes) return MMSYSERR_INVALPARAM;
  auto* wide = reinterpret_cast<WCHAR*>(first);
  for (std::size_t i = 0; i < path.size(); ++i) wide[i] = static_cast<unsigned char>(path[i]);
  wide[path.size()] = 0;
  return MMSYSERR_NOERROR;
}

}  // namespace fake

MMRESULT midiInMessage(HMIDIIN port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return fake::InterfaceMessage(W().script.inputs, reinterpret_cast<UINT_PTR>(port), message, first, second);
}

MMRESULT midiOutMessage(HMIDIOUT port, UINT message, DWORD_PTR first, DWORD_PTR second) {
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return fake::InterfaceMessage(W().script.outputs, reinterpret_cast<UINT_PTR>(port), message, first, second);
}

MMRESULT midiInOpen(LPHMIDIIN port, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  Log("midiInOpen(" + std::to_string(device) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  auto& w = W();
  if (device >= w.script.inputs.size()) return MMSYSERR_BADDEVICEID;
  if (w.script.inputs[device].openResult != MMSYSERR_NOERROR) return w.script.inputs[device].openResult;
  if (flags != CALLBACK_FUNCTION || callback == 0) return MMSYSERR_INVALPARAM;
  const std::uintptr_t handle = w.nextHandle++;
  fake::InPort in;
  in.device = device;
  in.callback = reinterpret_cast<MidiInProc>(callback);
  in.instance = instance;
  w.inPorts[handle] = std::move(in);
  *port = reinterpret_cast<HMIDIIN>(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) {
  Log("midiInPrepareHeader(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (!fake::FindIn(port)) return MMSYSERR_INVALHANDLE;
  header->dwFlags |= MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN port, LPMIDIHDR header, UINT) {
  Log("midiInUnprepareHeader(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (!fake::FindIn(port)) return MMSYSERR_INVALHANDLE;
  if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
  header->dwFlags &= ~MHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN port, LPMIDIHDR header, UINT) {
  Log("midiInAddBuffer(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  fake::InPort* in = fake::FindIn(port);
  if (!in) return MMSYSERR_INVALHANDLE;
  if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
  // The same header queued on two ports would be written by both.
  for (auto& [h, other] : W().inPorts)
    for (MIDIHDR* q : other.queued)
      if (q == header) return MIDIERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
  in->queued.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN port) {
  Log("midiInStart(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::vector<device::Reply> pending;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    fake::InPort* in = fake::FindIn(port);
    if (!in) return MMSYSERR_INVALHANDLE;
    MMRESULT result = W().script.inputs[in->device].startResult;
    if (result != MMSYSERR_NOERROR) return result;
    in->started = true;
    pending = std::move(W().pendingOnStart);
    W().pendingOnStart.clear();
  }
  fake::ScheduleReplies(pending);
  fake::DeliverDue();
  return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN port) {
  Log("midiInStop(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  fake::InPort* in = fake::FindIn(port);
  if (!in) return MMSYSERR_INVALHANDLE;
  in->started = false;
  return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN port) {
  Log("midiInReset(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::deque<MIDIHDR*> returned;
  MidiInProc callback = nullptr;
  DWORD_PTR instance = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    fake::InPort* in = fake::FindIn(port);
    if (!in) return MMSYSERR_INVALHANDLE;
    in->started = false;
    returned.swap(in->queued);
    callback = in->callback;
    instance = in->instance;
  }
  // As the system does: every queued buffer comes back, with nothing recorded.
  for (MIDIHDR* header : returned) {
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    fake::Input().RunAndWait(
        [&] { callback(port, MIM_LONGDATA, instance, reinterpret_cast<DWORD_PTR>(header), 0); });
  }
  return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN port) {
  Log("midiInClose(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  fake::InPort* in = fake::FindIn(port);
  if (!in) return MMSYSERR_INVALHANDLE;
  const MMRESULT scripted = fake::TakeResult(W().script.inCloseResults);
  if (scripted != MMSYSERR_NOERROR) return scripted;
  if (!in->queued.empty()) return MIDIERR_STILLPLAYING;
  in->open = false;
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(LPHMIDIOUT port, UINT device, DWORD_PTR, DWORD_PTR, DWORD) {
  Log("midiOutOpen(" + std::to_string(device) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  auto& w = W();
  if (device >= w.script.outputs.size()) return MMSYSERR_BADDEVICEID;
  if (w.script.outputs[device].openResult != MMSYSERR_NOERROR) return w.script.outputs[device].openResult;
  const std::uintptr_t handle = w.nextHandle++;
  fake::OutPort out;
  out.device = device;
  w.outPorts[handle] = out;
  *port = reinterpret_cast<HMIDIOUT>(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT) {
  Log("midiOutPrepareHeader");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (!fake::FindOut(port)) return MMSYSERR_INVALHANDLE;
  MMRESULT r = fake::TakeResult(W().script.outPrepareResults);
  if (r == MMSYSERR_NOERROR) header->dwFlags |= MHDR_PREPARED;
  return r;
}

MMRESULT midiOutLongMsg(HMIDIOUT port, LPMIDIHDR header, UINT) {
  Log("midiOutLongMsg(" + std::to_string(header->dwBufferLength) + ")");
  std::vector<std::uint8_t> message;
  fake::Peer peer;
  {
    std::lock_guard<std::recursive_mutex> lock(W().mutex);
    fake::OutPort* out = fake::FindOut(port);
    if (!out) return MMSYSERR_INVALHANDLE;
    if (out->lost) return MMSYSERR_NODRIVER;
    MMRESULT r = fake::TakeResult(W().script.longMsgResults);
    if (r != MMSYSERR_NOERROR) return r;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
    message.assign(bytes, bytes + header->dwBufferLength);
    peer = W().peer;
  }
  if (peer) {
    device::Delivery delivery = peer(message.data(), message.size());
    if (delivery.refused) {
      std::lock_guard<std::recursive_mutex> lock(W().mutex);
      if (fake::OutPort* out = fake::FindOut(port)) out->lost = true;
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

MMRESULT midiOutUnprepareHeader(HMIDIOUT port, LPMIDIHDR header, UINT) {
  Log("midiOutUnprepareHeader");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  if (!fake::FindOut(port)) return MMSYSERR_INVALHANDLE;
  MMRESULT r = fake::TakeResult(W().script.outUnprepareResults);
  if (r == MMSYSERR_NOERROR) header->dwFlags &= ~MHDR_PREPARED;
  return r;
}

MMRESULT midiOutReset(HMIDIOUT port) {
  Log("midiOutReset");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  return fake::FindOut(port) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT midiOutClose(HMIDIOUT port) {
  Log("midiOutClose(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  fake::OutPort* out = fake::FindOut(port);
  if (!out) return MMSYSERR_INVALHANDLE;
  out->open = false;
  return MMSYSERR_NOERROR;
}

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

bool MidiOutSharedWith(HMIDIOUT port, char* names, std::size_t size) {
  Log("MidiOutSharedWith(" + fake::Hex(reinterpret_cast<std::uintptr_t>(port)) + ")");
  std::lock_guard<std::recursive_mutex> lock(W().mutex);
  const std::string& others = W().script.otherSenders;
  if (size > 0) {
    std::strncpy(names, others.c_str(), size - 1);
    names[size - 1] = '\0';
  }
  return !others.empty();
}
