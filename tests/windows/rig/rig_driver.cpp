// A MIDI driver for the tests only, loaded by Wine's own winmm: the updater's
// .exe then runs its real WinMM path against the substitute device. Wine's
// mmdevapi picks the audio driver of highest priority from the registry's
// list (HKCU\Software\Wine\Drivers, "Audio"); winmm opens that module as an
// installable driver and takes its midMessage and modMessage. This module
// plays no sound: it lists the scenario's MIDI ports and nothing else.
//
// The module's output hands each message to the device (at once, or N ms
// after midiOutLongMsg returned, as a driver that sends on its own thread
// does); the device's replies go out on a thread of ours into the queued
// input buffers, announced through DriverCallback as MIM_LONGDATA (a reply
// without its closing F7 as MIM_LONGERROR).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, whose types they use, in this order.
#include <mmsystem.h>
// clang-format off
#include <mmddk.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/substitute_device.h"
#include "rig_scenario.h"
#include "shared/model_config.h"

// winmm exports it; the SDK declares it in a header MinGW does not ship.
extern "C" BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message,
                                      DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2);

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kSpin = std::chrono::milliseconds(2);

// Whoever opened a port, and how it wants to hear from it.
struct Client {
  bool open = false;
  HMIDI handle = nullptr;
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;
  DWORD flags = 0;  // DCB_ kind, from the CALLBACK_ bits of the open
};

struct InputPort {
  rig::Port port;
  Client client;
  bool started = false;
  Clock::time_point startedAt;
  std::deque<MIDIHDR*> queue;
};

struct OutputPort {
  rig::Port port;
  Client client;
  std::vector<MIDIHDR*> playing;  // sent, not yet finished
};

struct Event {
  enum Kind { Reply, Finish } kind;
  Bytes bytes;
  MIDIHDR* header = nullptr;  // Finish: the output header it finishes
  std::size_t output = 0;
};

class Rig {
 public:
  void Load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) return;
    loaded_ = true;
    loadedAt_ = Clock::now();
    scenario_.device.modelCode = kModelCode;
    scenario_.device.updateRequest.assign(std::begin(kUpdateRequest), std::end(kUpdateRequest));
    char path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("KORVANEL_RIG_SCENARIO", path, sizeof path);
    if (length == 0 || length >= sizeof path) {
      Complain("KORVANEL_RIG_SCENARIO names no scenario file");
      return;
    }
    std::string text;
    if (!ReadWhole(path, text)) {
      Complain(std::string("cannot read the scenario file ") + path);
      return;
    }
    std::string problem;
    rig::Scenario parsed = rig::ParseScenario(text, problem);
    if (!problem.empty()) {
      Complain(std::string(path) + ": " + problem);
      return;
    }
    // The build's model, unless the scenario names another code.
    if (parsed.device.updateRequest.empty()) parsed.device.updateRequest = scenario_.device.updateRequest;
    if (parsed.device.modelCode == 0) parsed.device.modelCode = scenario_.device.modelCode;
    scenario_ = std::move(parsed);
    for (const rig::Port& p : scenario_.inputs) inputs_.push_back(InputPort{p, {}, false, {}, {}});
    for (const rig::Port& p : scenario_.outputs) outputs_.push_back(OutputPort{p, {}, {}});
    device_ = std::make_unique<device::SubstituteDevice>(scenario_.device);
    if (!scenario_.logPath.empty()) log_ = std::fopen(scenario_.logPath.c_str(), "wb");
    std::thread([this] { Work(); }).detach();
  }

  DWORD InputCount() {
    Load();
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<DWORD>(inputs_.size());
  }
  DWORD OutputCount() {
    Load();
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<DWORD>(outputs_.size());
  }

  DWORD InputMessage(UINT id, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    Load();
    std::unique_lock<std::mutex> lock(mutex_);
    if (id >= inputs_.size()) return MMSYSERR_BADDEVICEID;
    InputPort& in = inputs_[id];
    switch (message) {
      case MIDM_GETDEVCAPS: {
        MIDIINCAPSW caps{};
        caps.wMid = 0xFF;
        caps.wPid = static_cast<WORD>(id + 1);
        caps.vDriverVersion = 0x0100;
        Widen(in.port.name, caps.szPname);
        std::memcpy(reinterpret_cast<void*>(param1), &caps, std::min<std::size_t>(param2, sizeof caps));
        return MMSYSERR_NOERROR;
      }
      case DRV_QUERYDEVICEINTERFACESIZE:
      case DRV_QUERYDEVICEINTERFACE:
        return Interface(in.port, message, param1, param2);
      case MIDM_OPEN: {
        if (in.port.kind == rig::PortKind::Refuse) return MMSYSERR_ALLOCATED;
        if (in.client.open) return MMSYSERR_ALLOCATED;
        in.client = Opened(reinterpret_cast<const MIDIOPENDESC*>(param1), static_cast<DWORD>(param2));
        in.started = false;
        const Client client = in.client;
        lock.unlock();
        Notify(client, MIM_OPEN, 0, 0);
        return MMSYSERR_NOERROR;
      }
      case MIDM_CLOSE: {
        if (!in.client.open) return MMSYSERR_INVALHANDLE;
        if (in.port.kind == rig::PortKind::Module && scenario_.blockInClose) BlockForEver(lock, "in close");
        if (!in.queue.empty()) return MIDIERR_STILLPLAYING;
        if (log_ != nullptr) std::fprintf(log_, "in closed\n");
        const Client client = in.client;
        in.client = Client{};
        in.started = false;
        lock.unlock();
        Notify(client, MIM_CLOSE, 0, 0);
        return MMSYSERR_NOERROR;
      }
      case MIDM_PREPARE:
        if (in.port.kind == rig::PortKind::Module && scenario_.refuseInPrepare && !prepareRefused_) {
          prepareRefused_ = true;
          return MMSYSERR_NOMEM;
        }
        return Prepare(reinterpret_cast<MIDIHDR*>(param1), param2);
      case MIDM_UNPREPARE:
        return Unprepare(reinterpret_cast<MIDIHDR*>(param1), param2);
      case MIDM_ADDBUFFER: {
        MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
        if (header == nullptr || param2 < offsetof(MIDIHDR, dwOffset) || header->lpData == nullptr) {
          return MMSYSERR_INVALPARAM;
        }
        if (!in.client.open) return MMSYSERR_INVALHANDLE;
        if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        if (in.port.kind == rig::PortKind::Module && AddRefused()) {
          if (log_ != nullptr) std::fputs("   (buffer refused)\n", log_);
          return MMSYSERR_NOMEM;
        }
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        in.queue.push_back(header);
        return MMSYSERR_NOERROR;
      }
      case MIDM_START: {
        if (!in.client.open) return MMSYSERR_INVALHANDLE;
        if (!in.started) {
          in.started = true;
          in.startedAt = Clock::now();
          // What the device had to say before anything was sent.
          if (in.port.kind == rig::PortKind::Module && !startAnswered_) {
            startAnswered_ = true;
            Schedule(Clock::now(), device_->Start());
          }
        }
        return MMSYSERR_NOERROR;
      }
      case MIDM_STOP:
        if (!in.client.open) return MMSYSERR_INVALHANDLE;
        in.started = false;
        return MMSYSERR_NOERROR;
      case MIDM_RESET: {
        if (!in.client.open) return MMSYSERR_INVALHANDLE;
        if (in.port.kind == rig::PortKind::Module && scenario_.blockInReset) BlockForEver(lock, "in reset");
        in.started = false;
        // Every queued buffer goes back, empty, on the caller's thread.
        std::deque<MIDIHDR*> returned;
        returned.swap(in.queue);
        for (MIDIHDR* header : returned) {
          header->dwBytesRecorded = 0;
          header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        }
        const Client client = in.client;
        lock.unlock();
        for (MIDIHDR* header : returned) Notify(client, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), 0);
        return MMSYSERR_NOERROR;
      }
      default:
        return MMSYSERR_NOTSUPPORTED;
    }
  }

  DWORD OutputMessage(UINT id, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    Load();
    std::unique_lock<std::mutex> lock(mutex_);
    if (id >= outputs_.size()) return MMSYSERR_BADDEVICEID;
    OutputPort& out = outputs_[id];
    switch (message) {
      case MODM_GETDEVCAPS: {
        MIDIOUTCAPSW caps{};
        caps.wMid = 0xFF;
        caps.wPid = static_cast<WORD>(0x80 + id);
        caps.vDriverVersion = 0x0100;
        Widen(out.port.name, caps.szPname);
        caps.wTechnology = MOD_MIDIPORT;
        caps.wChannelMask = 0xFFFF;
        std::memcpy(reinterpret_cast<void*>(param1), &caps, std::min<std::size_t>(param2, sizeof caps));
        return MMSYSERR_NOERROR;
      }
      case DRV_QUERYDEVICEINTERFACESIZE:
      case DRV_QUERYDEVICEINTERFACE:
        return Interface(out.port, message, param1, param2);
      case MODM_OPEN:
        if (out.port.kind == rig::PortKind::Refuse) return MMSYSERR_ALLOCATED;
        if (out.client.open) return MMSYSERR_ALLOCATED;
        {
          out.client = Opened(reinterpret_cast<const MIDIOPENDESC*>(param1), static_cast<DWORD>(param2));
          const Client client = out.client;
          lock.unlock();
          Notify(client, MOM_OPEN, 0, 0);
          return MMSYSERR_NOERROR;
        }
      case MODM_CLOSE: {
        if (!out.client.open) return MMSYSERR_INVALHANDLE;
        if (!out.playing.empty()) return MIDIERR_STILLPLAYING;
        if (log_ != nullptr) std::fprintf(log_, "out closed\n");
        const Client client = out.client;
        out.client = Client{};
        lock.unlock();
        if (out.port.kind == rig::PortKind::Module) WriteImage();
        Notify(client, MOM_CLOSE, 0, 0);
        return MMSYSERR_NOERROR;
      }
      case MODM_PREPARE:
        return Prepare(reinterpret_cast<MIDIHDR*>(param1), param2);
      case MODM_UNPREPARE:
        return Unprepare(reinterpret_cast<MIDIHDR*>(param1), param2);
      case MODM_DATA:
        return out.client.open ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
      case MODM_LONGDATA: {
        MIDIHDR* header = reinterpret_cast<MIDIHDR*>(param1);
        if (header == nullptr || param2 < offsetof(MIDIHDR, dwOffset) || header->lpData == nullptr) {
          return MMSYSERR_INVALPARAM;
        }
        if (!out.client.open) return MMSYSERR_INVALHANDLE;
        if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        if (out.port.kind != rig::PortKind::Module) {
          header->dwFlags |= MHDR_DONE;
          return MMSYSERR_NOERROR;
        }
        if (vanished_) return MIDIERR_NODEVICE;
        if (Busy()) {
          if (log_ != nullptr) std::fprintf(log_, "   (busy at message %u)\n", moduleMessages_ + 1);
          return MIDIERR_NOTREADY;
        }
        ++moduleMessages_;
        if (scenario_.sendFailsFrom != 0 && moduleMessages_ >= scenario_.sendFailsFrom) return MMSYSERR_ERROR;
        const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
        Bytes bytes(data, data + header->dwBufferLength);
        if (gone_) {
          // Removed: what is sent goes nowhere, and the driver still lets go of it.
          header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
          const Client client = out.client;
          lock.unlock();
          Notify(client, MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
          return MMSYSERR_NOERROR;
        }
        if (scenario_.holdFrom != 0 && moduleMessages_ >= scenario_.holdFrom) {
          // On the wire, but the driver never lets go of the header.
          if (!Deliver(bytes)) return MIDIERR_NODEVICE;
          header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
          out.playing.push_back(header);
          return MMSYSERR_NOERROR;
        }
        if (scenario_.goneAt != 0 && moduleMessages_ == scenario_.goneAt) {
          if (!Deliver(bytes)) return MIDIERR_NODEVICE;
          header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
          const Client client = out.client;
          lock.unlock();
          Notify(client, MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
          Remove();
          return MMSYSERR_NOERROR;
        }
        if (scenario_.finishLateMs == 0) {
          // Sent before the call returns, as Wine's own driver does.
          if (!Deliver(bytes)) return MIDIERR_NODEVICE;
          header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
          const Client client = out.client;
          lock.unlock();
          Notify(client, MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
          return MMSYSERR_NOERROR;
        }
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        out.playing.push_back(header);
        Event finish{Event::Finish, std::move(bytes), header, id};
        due_.emplace(Clock::now() + std::chrono::milliseconds(scenario_.finishLateMs), std::move(finish));
        wake_.notify_all();
        return MMSYSERR_NOERROR;
      }
      case MODM_RESET: {
        if (!out.client.open) return MMSYSERR_INVALHANDLE;
        if (out.port.kind == rig::PortKind::Module && scenario_.blockOutReset)
          BlockForEver(lock, "out reset");
        // What is still being sent is cut off and handed back at once.
        std::vector<MIDIHDR*> returned;
        returned.swap(out.playing);
        for (auto it = due_.begin(); it != due_.end();) {
          it = it->second.kind == Event::Finish && it->second.output == id ? due_.erase(it) : std::next(it);
        }
        for (MIDIHDR* header : returned) header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        const Client client = out.client;
        lock.unlock();
        for (MIDIHDR* header : returned) Notify(client, MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
        return MMSYSERR_NOERROR;
      }
      default:
        return MMSYSERR_NOTSUPPORTED;
    }
  }

 private:
  // A call that never returns, as some drivers' do; the lock is let go so
  // that the device's thread goes on.
  [[noreturn]] void BlockForEver(std::unique_lock<std::mutex>& lock, const char* call) {
    if (log_ != nullptr) std::fprintf(log_, "%s blocks\n", call);
    lock.unlock();
    for (;;) Sleep(INFINITE);
  }

  // Whether this call on the module's output is answered MIDIERR_NOTREADY. The lock is held.
  bool Busy() {
    ++outputCalls_;
    const unsigned message = moduleMessages_ + 1;
    if (scenario_.busyEvery != 0 && outputCalls_ % scenario_.busyEvery == 0) return true;
    if (scenario_.busyFrom != 0 && message >= scenario_.busyFrom) return true;
    if (scenario_.busyAt != 0 && message == scenario_.busyAt && !busyAtDone_) {
      busyAtDone_ = true;
      return true;
    }
    return false;
  }

  // Whether this add of an input buffer is refused. The lock is held.
  bool AddRefused() {
    ++adds_;
    if (scenario_.refuseInAdd && adds_ == 1) return true;
    const unsigned from = scenario_.refuseAddsFrom;
    return from != 0 && adds_ >= from &&
           (scenario_.refuseAddsCount == 0 || adds_ < from + scenario_.refuseAddsCount);
  }

  // The device is unplugged: the system tells the one port's client that it
  // is closed, and nothing is answered any more. Called without the lock.
  void Remove() {
    Client client;
    UINT notice = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
      if (log_ != nullptr) std::fputs("device removed\n", log_);
      for (InputPort& in : inputs_) {
        if (scenario_.goneIsInput && in.port.kind == rig::PortKind::Module)
          client = in.client, notice = MIM_CLOSE;
      }
      for (OutputPort& out : outputs_) {
        if (!scenario_.goneIsInput && out.port.kind == rig::PortKind::Module)
          client = out.client, notice = MOM_CLOSE;
      }
    }
    if (notice != 0) Notify(client, notice, 0, 0);
  }

  static bool ReadWhole(const char* path, std::string& text) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    std::fclose(file);
    return true;
  }

  // On the error stream of the program that loaded us: the test shows it.
  static void Complain(const std::string& what) {
    std::fprintf(stderr, "korvanel rig driver: %s\n", what.c_str());
    std::fflush(stderr);
  }

  static void Widen(const std::string& name, WCHAR* out) {
    std::size_t i = 0;
    for (; i < name.size() && i + 1 < MAXPNAMELEN; ++i) out[i] = static_cast<unsigned char>(name[i]);
    out[i] = 0;
  }

  static DWORD Interface(const rig::Port& port, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    if (port.interfacePath.empty()) return MMSYSERR_NOTSUPPORTED;
    std::wstring path(port.interfacePath.begin(), port.interfacePath.end());
    const std::size_t bytes = (path.size() + 1) * sizeof(WCHAR);
    if (message == DRV_QUERYDEVICEINTERFACESIZE) {
      *reinterpret_cast<ULONG*>(param1) = static_cast<ULONG>(bytes);
      return MMSYSERR_NOERROR;
    }
    if (param2 < bytes) return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(param1), path.c_str(), bytes);
    return MMSYSERR_NOERROR;
  }

  static Client Opened(const MIDIOPENDESC* desc, DWORD flags) {
    Client client;
    client.open = true;
    client.handle = desc->hMidi;
    client.callback = desc->dwCallback;
    client.instance = desc->dwInstance;
    client.flags = HIWORD(flags & CALLBACK_TYPEMASK);
    return client;
  }

  static void Notify(const Client& client, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
    if (client.flags == DCB_NULL) return;
    DriverCallback(client.callback, client.flags, reinterpret_cast<HDRVR>(client.handle), message,
                   client.instance, param1, param2);
  }

  static DWORD Prepare(MIDIHDR* header, DWORD_PTR size) {
    if (header == nullptr || size < offsetof(MIDIHDR, dwOffset) || header->lpData == nullptr) {
      return MMSYSERR_INVALPARAM;
    }
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  static DWORD Unprepare(MIDIHDR* header, DWORD_PTR size) {
    if (header == nullptr || size < offsetof(MIDIHDR, dwOffset) || header->lpData == nullptr) {
      return MMSYSERR_INVALPARAM;
    }
    if (!(header->dwFlags & MHDR_PREPARED)) return MMSYSERR_NOERROR;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }

  // A message reaches the device; false once it has been unplugged. The lock is held.
  bool Deliver(const Bytes& bytes) {
    if (vanished_) return false;
    Log("<-", bytes);
    const std::size_t before = device_->AcceptedImage().size();
    const std::size_t wordsBefore = WordsKey();
    const device::Delivery delivery = device_->Receive(bytes.data(), bytes.size());
    if (delivery.refused) {
      // Unplugged: nothing more is answered, and the output refuses all.
      vanished_ = true;
      for (auto it = due_.begin(); it != due_.end();) {
        it = it->second.kind == Event::Reply ? due_.erase(it) : std::next(it);
      }
      if (log_ != nullptr) std::fputs("device gone\n", log_);
      return false;
    }
    Schedule(Clock::now(), delivery.replies);
    if (device_->AcceptedImage().size() != before || WordsKey() != wordsBefore) imageDirty_ = true;
    return true;
  }

  // Changes whenever a last word is added or replaced.
  std::size_t WordsKey() const {
    std::size_t key = 0;
    for (const auto& [number, status] : device_->LastWords()) key = key * 31 + number * 257 + status;
    return key;
  }

  void Schedule(Clock::time_point from, const std::vector<device::Reply>& replies) {
    for (const device::Reply& reply : replies) {
      due_.emplace(from + std::chrono::milliseconds(reply.delayMs),
                   Event{Event::Reply, reply.bytes, nullptr, 0});
    }
    wake_.notify_all();
  }

  // Each line with the ms since the driver was loaded, so a benchmark can
  // time an update from its first message to its last reply.
  void Log(const char* way, const Bytes& bytes) {
    if (log_ == nullptr) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - loadedAt_).count();
    std::fprintf(log_, "%10.3f %s", ms, way);
    for (std::uint8_t b : bytes) std::fprintf(log_, " %02X", b);
    std::fputc('\n', log_);
    std::fflush(log_);
  }

  // The image and the last words as they stand, written whole under another
  // name and then moved over the old ones, so a reader never finds half a
  // file. Called without the lock: replies never wait for the disk.
  void WriteImage() {
    std::lock_guard<std::mutex> files(fileMutex_);
    std::string image;
    std::string words;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (scenario_.imagePath.empty()) return;
      image.assign(device_->AcceptedImage().begin(), device_->AcceptedImage().end());
      char line[32];
      for (const auto& [number, status] : device_->LastWords()) {
        std::snprintf(line, sizeof line, "%u %02X\n", number, static_cast<unsigned>(status));
        words += line;
      }
      imageDirty_ = false;
    }
    WriteWhole(scenario_.imagePath, image);
    WriteWhole(scenario_.imagePath + ".words", words);
  }

  static void WriteWhole(const std::string& path, const std::string& content) {
    const std::string part = path + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) return;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) return;
    MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  // Replies and late finishes, each at its time, on a thread of ours.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        if (imageDirty_) {
          lock.unlock();
          WriteImage();
          lock.lock();
          continue;
        }
        wake_.wait(lock);
        continue;
      }
      const auto next = due_.begin();
      const auto now = Clock::now();
      if (next->first > now) {
        // A timed wait here may wake a millisecond or more late, as much as
        // the lateness a scenario asks for: the last stretch is spun out.
        if (next->first - now > kSpin) {
          wake_.wait_until(lock, next->first - kSpin);
        } else {
          lock.unlock();
          std::this_thread::yield();
          lock.lock();
        }
        continue;
      }
      Event event = std::move(next->second);
      due_.erase(next);
      if (event.kind == Event::Finish) {
        Finish(lock, event);
      } else {
        Reply(lock, event.bytes);
      }
    }
  }

  void Finish(std::unique_lock<std::mutex>& lock, const Event& event) {
    OutputPort& out = outputs_[event.output];
    auto it = std::find(out.playing.begin(), out.playing.end(), event.header);
    if (it == out.playing.end()) return;  // reset meanwhile
    out.playing.erase(it);
    Deliver(event.bytes);
    event.header->dwFlags = (event.header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    const Client client = out.client;
    lock.unlock();
    Notify(client, MOM_DONE, reinterpret_cast<DWORD_PTR>(event.header), 0);
    lock.lock();
  }

  // Into the module's input, if it is open, started and has a buffer queued;
  // otherwise the reply is lost, as on a wire nobody listens to.
  // The reply as the scenario's interface hands it over: the buffers' contents, in order.
  std::vector<Bytes> Pieces(const Bytes& reply) const {
    Bytes bytes = reply;
    if (scenario_.realtimeInReplies && bytes.size() >= 2 && bytes.front() == 0xF0) {
      bytes.insert(bytes.begin() + 1, 0xFE);
      bytes.insert(bytes.end() - 1, 0xF8);
    }
    std::vector<Bytes> pieces;
    if (scenario_.splitReplies && bytes.size() >= 2) {
      pieces.push_back(Bytes(bytes.begin(), bytes.begin() + 1));
      pieces.push_back(Bytes(bytes.begin() + 1, bytes.end()));
    } else {
      pieces.push_back(bytes);
    }
    if (scenario_.emptyHandbacks) pieces.push_back(Bytes());
    return pieces;
  }

  void Reply(std::unique_lock<std::mutex>& lock, const Bytes& bytes) {
    if (vanished_ || gone_) return;
    Log("->", bytes);
    const std::vector<Bytes> pieces = Pieces(bytes);
    const std::size_t messagePieces = pieces.size() - (scenario_.emptyHandbacks ? 1 : 0);
    for (InputPort& in : inputs_) {
      if (in.port.kind != rig::PortKind::Module) continue;
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const Bytes& piece = pieces[p];
        if (!in.client.open || !in.started || in.queue.empty()) {
          if (log_ != nullptr) std::fputs("   (no buffer queued: lost)\n", log_);
          return;
        }
        MIDIHDR* header = in.queue.front();
        in.queue.pop_front();
        const std::size_t length = std::min<std::size_t>(piece.size(), header->dwBufferLength);
        if (length != 0) std::memcpy(header->lpData, piece.data(), length);
        header->dwBytesRecorded = static_cast<DWORD>(length);
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        // A piece handed back before the message's end is no error; a buffer
        // too short for a whole message is.
        const bool last = p + 1 == messagePieces;
        const bool cut = length < piece.size() || (last && (piece.empty() || piece.back() != 0xF7));
        const auto stamp = static_cast<DWORD_PTR>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - in.startedAt).count());
        const Client client = in.client;
        lock.unlock();
        Notify(client, cut ? MIM_LONGERROR : MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), stamp);
        lock.lock();
      }
      return;
    }
  }

  std::mutex mutex_;
  std::mutex fileMutex_;  // taken before mutex_
  std::condition_variable wake_;
  bool loaded_ = false;
  Clock::time_point loadedAt_;
  rig::Scenario scenario_;
  std::vector<InputPort> inputs_;
  std::vector<OutputPort> outputs_;
  std::unique_ptr<device::SubstituteDevice> device_;
  std::multimap<Clock::time_point, Event> due_;
  bool vanished_ = false;
  bool gone_ = false;            // removed with a close notice (gone-at)
  unsigned moduleMessages_ = 0;  // sent on the module's output
  unsigned outputCalls_ = 0;     // midiOutLongMsg calls there, refused ones too
  unsigned adds_ = 0;            // midiInAddBuffer calls on the module's input
  bool busyAtDone_ = false;
  bool prepareRefused_ = false;
  bool startAnswered_ = false;
  bool imageDirty_ = false;
  std::FILE* log_ = nullptr;
};

// Never destroyed: its thread may still run while the process ends.
Rig& TheRig() {
  static Rig* rig = new Rig;
  return *rig;
}

}  // namespace

extern "C" {

// The installable driver's entry: loading, enabling and opening succeed.
// Nothing here waits for a lock: at process end these come after every
// thread of ours has been stopped where it stood.
__declspec(dllexport) LRESULT CALLBACK DriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM) {
  switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_DISABLE:
    case DRV_FREE:
      return 1;
    default:
      return 0;
  }
}

__declspec(dllexport) DWORD WINAPI
    midMessage(UINT id, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR param2) {
  switch (message) {
    case DRVM_INIT:
    case DRVM_EXIT:
    case DRVM_ENABLE:
    case DRVM_DISABLE:
      return MMSYSERR_NOERROR;
    case MIDM_GETNUMDEVS:
      return TheRig().InputCount();
    default:
      return TheRig().InputMessage(id, message, param1, param2);
  }
}

__declspec(dllexport) DWORD WINAPI
    modMessage(UINT id, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR param2) {
  switch (message) {
    case DRVM_INIT:
    case DRVM_EXIT:
    case DRVM_ENABLE:
    case DRVM_DISABLE:
      return MMSYSERR_NOERROR;
    case MODM_GETNUMDEVS:
      return TheRig().OutputCount();
    default:
      return TheRig().OutputMessage(id, message, param1, param2);
  }
}

// What mmdevapi asks of an audio driver before it takes it: the highest
// priority, and no audio endpoint at all.
__declspec(dllexport) int WINAPI GetPriority() { return 3; }

__declspec(dllexport) HRESULT WINAPI
    GetEndpointIDs(int, WCHAR*** ids, GUID** guids, UINT* count, UINT* defaultIndex) {
  *ids = nullptr;
  *guids = nullptr;
  *count = 0;
  *defaultIndex = 0;
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI GetAudioEndpoint(void*, void*, void** client) {
  if (client != nullptr) *client = nullptr;
  return E_NOTIMPL;
}

__declspec(dllexport) HRESULT WINAPI GetAudioSessionManager(void*, void** manager) {
  if (manager != nullptr) *manager = nullptr;
  return E_NOTIMPL;
}

}  // extern "C"
