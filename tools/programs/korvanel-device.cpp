// The substitute device as a program: a virtual MIDI input and output port
// named like the sound module (on JACK one client of the module's name with
// the ports "MIDI In" and "MIDI Out", on the ALSA sequencer one client with
// one port both ways, as a USB MIDI module shows), answering what the updater
// sends as device::SubstituteDevice does, with every fault of device::Config
// chosen on the command line. It uses the MIDI system the updater would
// choose, or with --rawmidi an ALSA rawmidi port: the module's end of a USB
// cable, such as a USB gadget's MIDI function.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(KORVANEL_DEVICE_ALSA)
#include "device/alsa_ports.h"
#endif
#include "device/device_options.h"
#if defined(KORVANEL_DEVICE_JACK)
#include "device/jack_ports.h"
#endif
#include "device/substitute_device.h"
#include "platform/alsa/alsa_sequencer.h"
#include "platform/alsa/rtmidi_objects.h"
#include "platform/midi_common/midi_system.h"
#include "shared/command_options.h"
#include "shared/model_config.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr char kUsage[] =
    "usage: korvanel-device [options]\n"
    "  --version                 the version, and the model code and update request it answers to\n"
    "  --name=NAME               the module's name (default: Korvanel III): on JACK its\n"
    "                            client's, with the ports \"MIDI In\" and \"MIDI Out\" (the\n"
    "                            updater shows NAME:MIDI Out); on the ALSA sequencer\n"
    "                            its one port's, both ways\n"
    "  --client=NAME             client name (default: the module's name)\n"
    "  --rawmidi=PORT            play the module on this ALSA rawmidi port (hw:N,M)\n"
    "                            instead of on a MIDI system's virtual ports\n"
    "  --model-code=N            code it answers the update request with (default: the build's)\n"
    "  --handshake=model|reset|other|silent\n"
    "  --other-model=N           code sent by --handshake=other\n"
    "  --ignore-requests=N       stay silent for the first N update requests\n"
    "  --one-byte-first-request  answer the first request with a 1-byte message\n"
    "  --reply-before-request    a model-code reply waiting before anything is sent\n"
    "  --reply-delay=MS          delay of every reply (default 1)\n"
    "  --late-delay=MS           delay of a late reply (default 400)\n"
    "  --double-delay=MS         how long after a doubled reply its copy comes (default 0)\n"
    "  --request-delay=MS        delay of the answer to an update request (default: as --reply-delay)\n"
    "  --drop=T,..  --late=T,..  --double=T,..  --one-byte=T,..\n"
    "                            transmissions (from 1) whose reply is lost, late, doubled, 1 byte\n"
    "  --status=T:S,..           answer transmission T with status S\n"
    "  --record-status=R:S:N,..  answer record R with status S for its first N transmissions\n"
    "  --silent-from=K           no reply from record K on\n"
    "  --finish-at=K             answer 0x77 when record K is accepted\n"
    "  --lose-output-at=N        close both ports and vanish at record chunk N\n"
    "  --unasked-before=T,..     transmissions followed at once by an unasked acceptance,\n"
    "                            ahead of their own answer\n"
    "  --delay-for=T:MS,..       delay of transmission T's reply\n"
    "  --copy=T:MS,..            transmission T's reply doubled, the copy MS after it\n"
    "  --unasked-at=T:MS,..      an unasked acceptance MS after transmission T's last chunk\n"
    "  --foreign-every=MS        another program's System Exclusive (time code) every MS ms\n"
    "  --image-out=PATH          the accepted image, raw, after each acceptance and at exit;\n"
    "                            beside it PATH.words: per record (from 1) the status of the\n"
    "                            last reply sent about it, a line \"N XX\" each\n"
    "  --pack-reply=realtime-after|realtime-before|start-after\n"
    "                            each reply shares its JACK event with another byte, as\n"
    "                            a bridge from a byte stream may pack it: an active sensing\n"
    "                            byte (0xFE) after or before it, or the start (0xF0) of a\n"
    "                            message that the next reply cuts short\n"
    "  --verbose                 what it receives and sends, on stderr\n"
    "  --timeout=SECONDS         exit after this long (also on SIGTERM or SIGINT)\n"
    "\n"
    "Statuses S it can answer with (the updater's reaction in brackets):\n"
    "  0x1A  record accepted                 [next record]\n"
    "  0x20  CRC error                        [\"The CRC of the download file is error!\", sent again]\n"
    "  0x21  record damaged                   [\"The download file has been damaged!\", sent again]\n"
    "  0x22  record damaged, the other code   [as 0x21]\n"
    "  0x24  verification failed              [\"The download file verifies error!\", sent again]\n"
    "  0x25  erasing failed                   [\"The MCU erases error!\", sent again]\n"
    "  0x77  update finished, restarting      [success ending, \"The System is restart, please wait!\"]\n"
    "  0x15  resetting (handshake)            [\"Please wait the system reset and retry again!\"]\n"
    "  other no meaning                       [a silent failed attempt, sent again]\n"
    "Every failed attempt counts; the 20th in a row ends the update.\n";

// What else goes into the event that carries each reply.
enum class Packing { Alone, RealTimeAfter, RealTimeBefore, StartAfter };

struct Options {
  device::Config config;
  Packing packing = Packing::Alone;
  std::string name = "Korvanel III";
  std::string client;  // empty: the module's name
  std::string imageOut;
  std::string rawmidi;  // empty: the MIDI system's virtual ports
  bool verbose = false;
  unsigned timeoutSeconds = 0;
};

constexpr char kProgram[] = "korvanel-device";

[[noreturn]] void Usage(const std::string& problem) {
  std::exit(RefuseCommandLine(kProgram, kUsage, problem.c_str()));
}

unsigned Number(const std::string& text, const std::string& option) {
  if (text.empty()) Usage("a number is missing in " + option);
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) Usage("not a number in " + option + ": " + text);
  return static_cast<unsigned>(value);
}

Options Parse(int argc, char** argv) {
  Options options;
  device::Config& c = options.config;
  c.modelCode = kModelCode;
  c.updateRequest.assign(std::begin(kUpdateRequest), std::end(kUpdateRequest));

  std::vector<OptionEntry> entries = {{"--help", nullptr, {"-h"}},
                                      {"--version", nullptr},
                                      {"--name", "a name"},
                                      {"--client", "a name"},
                                      {"--image-out", "a file name"},
                                      {"--pack-reply", "a way"},
                                      {"--verbose", nullptr},
                                      {"--timeout", "a number of seconds"},
                                      {"--rawmidi", "an ALSA rawmidi port"}};
  const std::vector<OptionEntry>& faults = device::DeviceOptionTable();
  entries.insert(entries.end(), faults.begin(), faults.end());
  ArgumentReader reader{argc, argv, entries.data(), entries.size()};
  Argument arg;
  while (NextArgument(reader, arg)) {
    if (arg.kind == ArgumentKind::Plain) Usage(std::string("unexpected argument '") + arg.text + "'");
    if (arg.kind != ArgumentKind::Option) std::exit(RefuseArgument(kProgram, kUsage, arg));
    const std::string key = arg.option->name;
    const std::string value = arg.value != nullptr ? arg.value : "";
    if (key == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (key == "--version") {
      // The model it answers as is the build's, as the updater's --version says.
      PrintVersion(kProgram, true);
      std::exit(0);
    }
    if (key == "--name") {
      options.name = value;
    } else if (key == "--client") {
      options.client = value;
    } else if (key == "--rawmidi") {
      options.rawmidi = value;
    } else if (key == "--image-out") {
      options.imageOut = value;
    } else if (key == "--pack-reply") {
      if (value == "realtime-after")
        options.packing = Packing::RealTimeAfter;
      else if (value == "realtime-before")
        options.packing = Packing::RealTimeBefore;
      else if (value == "start-after")
        options.packing = Packing::StartAfter;
      else
        Usage("--pack-reply is realtime-after, realtime-before or start-after");
    } else if (key == "--verbose") {
      options.verbose = true;
    } else if (key == "--timeout") {
      options.timeoutSeconds = Number(value, key);
    } else {
      // The device's own options, read where the rig's scenarios read them too.
      std::string why;
      const std::string option = arg.value != nullptr ? key + "=" + value : key;
      if (device::ApplyDeviceOption(option, c, why) != device::OptionRead::Applied) Usage(why);
    }
  }
  return options;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char pair[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", b);
    text += pair;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// Written whole under another name and then renamed, so a reader never finds
// half a file.
void WriteWhole(const std::string& path, const std::string& content) {
  const std::string part = path + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) return;
  }
  std::rename(part.c_str(), path.c_str());
}

// The log and the image go to disk on a thread of their own: a busy disk can
// hold a write for longer than the updater waits for a reply, and a device
// that answers late because of our disk tests a timing it was not asked for.
class DiskWriter {
 public:
  explicit DiskWriter(std::string imagePath) : imagePath_(std::move(imagePath)) {}
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;
  ~DiskWriter() { Stop(); }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }

  // A line for stderr, newline included; lines keep their order.
  void Log(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::move(line));
    }
    wake_.notify_one();
  }

  // The image and its last words as they stand: one not yet written is
  // replaced, since only the newest matters.
  void Image(Bytes image, std::string words) {
    if (imagePath_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      image_ = std::move(image);
      words_ = std::move(words);
      imagePending_ = true;
    }
    wake_.notify_one();
  }

  // Writes what is still queued, and ends the thread.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Writes on the caller's thread: the writer's own, or any once Stop is done.
  void WriteNow(const Bytes& image, const std::string& words) const {
    if (imagePath_.empty()) return;
    WriteWhole(imagePath_, std::string(image.begin(), image.end()));
    WriteWhole(imagePath_ + ".words", words);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !lines_.empty() || imagePending_; });
      std::deque<std::string> lines;
      lines.swap(lines_);
      Bytes image;
      std::string words;
      const bool imageDue = imagePending_;
      if (imageDue) {
        image.swap(image_);
        words.swap(words_);
        imagePending_ = false;
      }
      const bool last = stopping_ && lines.empty() && !imageDue;
      lock.unlock();
      for (const std::string& line : lines) std::fputs(line.c_str(), stderr);
      if (!lines.empty()) std::fflush(stderr);
      if (imageDue) WriteNow(image, words);
      lock.lock();
      if (last) return;
    }
  }

  const std::string imagePath_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> lines_;
  Bytes image_;
  std::string words_;
  bool imagePending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The device on its ports. RtMidi's input thread only queues what arrives;
// one worker answers it and sends each reply when its delay is up.
class DeviceOnPorts {
 public:
  explicit DeviceOnPorts(const Options& options)
      : options_(options), device_(options.config), disk_(options.imageOut) {}

  // The MIDI system the updater would choose: the ALSA sequencer when it
  // opens, else a running JACK server, where the device's own client and
  // ports are made as the server is found.
  midi_layer::MidiSystem ChooseSystem() {
#if defined(KORVANEL_DEVICE_JACK)
    midi_layer::QuietMidiLibraries();
    if (!midi_layer::AlsaSequencerOpens()) {
      // A device with no delay answers in the cycle that brought the message,
      // as a module's firmware answering at once does: the answer is made on
      // the process thread, not a cycle later on the worker's.
      device::MessageHandler inCycle;
      if (InCycle()) {
        inCycle = [this](const std::uint8_t* bytes, std::size_t length) {
          TakeInCycle(Bytes(bytes, bytes + length));
        };
      }
      std::string why;
      jack_ = device::OpenJackPort(
          ClientName(options_),
          [this](const std::uint8_t* bytes, std::size_t length) { Arrive(Bytes(bytes, bytes + length)); },
          std::move(inCycle), why);
      system_ = jack_ ? midi_layer::MidiSystem::Jack : midi_layer::MidiSystem::None;
      return system_;
    }
#endif
    system_ = midi_layer::ActiveSystem();
    return system_;
  }

  // On JACK the ports are open once the system is chosen.
  bool Open() {
#if defined(KORVANEL_DEVICE_ALSA)
    const auto arrive = [this](const std::uint8_t* bytes, std::size_t length) {
      Arrive(Bytes(bytes, bytes + length));
    };
    std::string why;
    if (!options_.rawmidi.empty()) {
      alsa_ = device::OpenRawMidiPort(options_.rawmidi, arrive, why);
    } else if (system_ == midi_layer::MidiSystem::AlsaSequencer) {
      alsa_ = device::OpenSequencerPort(ClientName(options_), options_.name, arrive, why);
    }
    if (!why.empty()) std::fprintf(stderr, "korvanel-device: %s\n", why.c_str());
    if (alsa_ || !why.empty()) return alsa_ != nullptr;
#endif
    if (system_ == midi_layer::MidiSystem::Jack) return jack_ != nullptr;
    const std::string& client = ClientName(options_);
    in_ = midi_layer::MakeMidiIn(client, OnError, this);
    out_ = midi_layer::MakeMidiOut(client, OnError, this);
    if (!in_ || !out_) return false;
    try {
      in_->ignoreTypes(false, true, true);
      in_->setCallback(OnMessage, this);
      in_->openVirtualPort(options_.name);
      out_->openVirtualPort(options_.name);
    } catch (...) {
      return false;
    }
    return !failed_;
  }

  void Run() {
    disk_.Start();
    worker_ = std::thread([this] { Work(); });
  }

  // Stops answering, closes the ports and writes the image one last time.
  // False when the MIDI system did not let go of the ports in time.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    const bool closed = ClosePorts();
    disk_.Stop();
    disk_.WriteNow(device_.AcceptedImage(), Words());
    return closed;
  }

  // A hung sound server would never let go of them: closing is bounded. On
  // JACK the ports go with the client.
  bool ClosePorts() {
#if defined(KORVANEL_DEVICE_ALSA)
    if (alsa_) alsa_->Close();
#endif
    // A device answering in the cycle sends from JACK's process thread under
    // the device's lock (TakeInCycle): taken out under it, the ports are
    // either there or gone for that thread, never half moved.
    decltype(in_) rtIn;
    decltype(out_) rtOut;
    decltype(jack_) jackPort;
    {
      std::lock_guard<std::mutex> device(deviceMutex_);
      rtIn = std::move(in_);
      rtOut = std::move(out_);
      jackPort = std::move(jack_);
    }
    const bool in = midi_layer::CloseWithin(std::move(rtIn));
    const bool out = midi_layer::CloseWithin(std::move(rtOut));
    bool jack = true;
#if defined(KORVANEL_DEVICE_JACK)
    if (jackPort) jack = jackPort->Close();
    // A close the server kept leaves its cycles running on the port's state.
    if (!jack) static_cast<void>(jackPort.release());
#endif
    return in && out && jack;
  }

  static const std::string& ClientName(const Options& options) {
    return options.client.empty() ? options.name : options.client;
  }

 private:
  struct Arrival {
    Clock::time_point at;
    Bytes bytes;
  };

  static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
    if (message != nullptr)
      static_cast<DeviceOnPorts*>(self)->Arrive(Bytes(message->begin(), message->end()));
  }

  void Arrive(Bytes bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_.push_back({Clock::now(), std::move(bytes)});
    }
    wake_.notify_all();
  }

  static void OnError(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    auto* device = static_cast<DeviceOnPorts*>(self);
    device->failed_ = true;
    if (device->options_.verbose) std::fprintf(stderr, "korvanel-device: MIDI: %s\n", text.c_str());
  }

  bool InCycle() const { return options_.config.replyDelayMs == 0 && options_.config.requestDelayMs == 0; }

  // On the process thread: the answers due at once are queued here, to leave
  // in this cycle; the rest go to the worker, and so does a vanishing (a
  // client cannot be closed from its own cycle).
  void TakeInCycle(Bytes bytes) {
    std::vector<device::Reply> later;
    {
      std::lock_guard<std::mutex> device(deviceMutex_);
      if (gone_) return;
      if (options_.verbose) disk_.Log("korvanel-device: <- " + Hex(bytes) + "\n");
      const std::size_t acceptedBefore = device_.AcceptedImage().size();
      const device::Delivery delivery = device_.Receive(bytes.data(), bytes.size());
      if (delivery.refused) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          vanishDue_ = true;
        }
        wake_.notify_all();
        return;
      }
      for (const device::Reply& reply : delivery.replies) {
        if (reply.delayMs == 0) {
          Send(reply.bytes);
        } else {
          later.push_back(reply);
        }
      }
      if (device_.AcceptedImage().size() != acceptedBefore) disk_.Image(device_.AcceptedImage(), Words());
    }
    if (!later.empty()) {
      Schedule(Clock::now(), later);
      wake_.notify_all();
    }
  }

  void Work() {
    {
      std::vector<device::Reply> first;
      {
        std::lock_guard<std::mutex> device(deviceMutex_);
        first = device_.Start();
      }
      Schedule(Clock::now(), first);
    }
    // Another program's messages keep their own clock, whatever is answered.
    const auto foreignEvery = std::chrono::milliseconds(options_.config.foreignEveryMs);
    auto nextForeign = Clock::now() + foreignEvery;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (vanishDue_) {
        vanishDue_ = false;
        lock.unlock();
        Vanish();
        lock.lock();
        continue;
      }
      if (foreignEvery.count() != 0 && nextForeign <= Clock::now()) {
        nextForeign += foreignEvery;
        lock.unlock();
        Send(device::ForeignMessage());
        lock.lock();
        continue;
      }
      if (!inbox_.empty()) {
        Arrival arrival = std::move(inbox_.front());
        inbox_.pop_front();
        lock.unlock();
        Take(arrival);
        lock.lock();
        continue;
      }
      if (!due_.empty() && due_.begin()->first <= Clock::now()) {
        Bytes reply = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        lock.unlock();
        Send(reply);
        lock.lock();
        continue;
      }
      const bool foreignDue = foreignEvery.count() != 0;
      if (due_.empty() && !foreignDue) {
        wake_.wait(lock);
      } else if (due_.empty() || (foreignDue && nextForeign < due_.begin()->first)) {
        wake_.wait_until(lock, nextForeign);
      } else {
        wake_.wait_until(lock, due_.begin()->first);
      }
    }
  }

  // Replies are kept in time order; replies due at the same moment keep
  // the order they were made in.
  void Schedule(Clock::time_point from, const std::vector<device::Reply>& replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const device::Reply& reply : replies) {
      due_.emplace(from + std::chrono::milliseconds(reply.delayMs), reply.bytes);
    }
  }

  void Take(const Arrival& arrival) {
    std::unique_lock<std::mutex> device(deviceMutex_);
    if (gone_) return;
    if (options_.verbose) disk_.Log("korvanel-device: <- " + Hex(arrival.bytes) + "\n");
    const std::size_t acceptedBefore = device_.AcceptedImage().size();
    const device::Delivery delivery = device_.Receive(arrival.bytes.data(), arrival.bytes.size());
    if (delivery.refused) {
      device.unlock();
      Vanish();
      return;
    }
    Schedule(arrival.at, delivery.replies);
    if (device_.AcceptedImage().size() != acceptedBefore) disk_.Image(device_.AcceptedImage(), Words());
  }

  // The device is unplugged: its ports go, and nothing more is answered.
  void Vanish() {
    gone_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due_.clear();
    }
    // The input's thread may be waiting for our lock to queue a message: the
    // ports are closed with no lock held.
    ClosePorts();
    if (options_.verbose) disk_.Log("korvanel-device: ports closed, device gone\n");
  }

  Bytes Packed(const Bytes& reply) const {
    switch (options_.packing) {
      case Packing::Alone:
        break;
      case Packing::RealTimeAfter: {
        Bytes packed = reply;
        packed.push_back(0xFE);
        return packed;
      }
      case Packing::RealTimeBefore: {
        Bytes packed{0xFE};
        packed.insert(packed.end(), reply.begin(), reply.end());
        return packed;
      }
      case Packing::StartAfter: {
        Bytes packed = reply;
        packed.push_back(0xF0);
        return packed;
      }
    }
    return reply;
  }

  void Send(const Bytes& unpacked) {
    if (gone_ || (!jack_ && !out_ && !alsa_)) return;
    const Bytes reply = Packed(unpacked);
    if (options_.verbose) disk_.Log("korvanel-device: -> " + Hex(reply) + "\n");
#if defined(KORVANEL_DEVICE_JACK)
    if (jack_) {
      jack_->Send(reply.data(), reply.size());
      return;
    }
#endif
#if defined(KORVANEL_DEVICE_ALSA)
    if (alsa_) {
      alsa_->Send(reply.data(), reply.size());
      return;
    }
#endif
    try {
      out_->sendMessage(reply.data(), reply.size());
    } catch (...) {
    }
  }

  // The device's last word on each record, one "N XX" line a record.
  std::string Words() const {
    std::string words;
    char line[32];
    for (const auto& [number, status] : device_.LastWords()) {
      std::snprintf(line, sizeof line, "%u %02X\n", number, static_cast<unsigned>(status));
      words += line;
    }
    return words;
  }

  const Options& options_;
  device::SubstituteDevice device_;  // the worker's alone
  std::unique_ptr<RtMidiIn> in_;     // where JACK is not the system
  std::unique_ptr<RtMidiOut> out_;
#if defined(KORVANEL_DEVICE_JACK)
  std::unique_ptr<device::JackDevicePort> jack_;  // the device's own client, both ports
#else
  void* jack_ = nullptr;
#endif
  midi_layer::MidiSystem system_ = midi_layer::MidiSystem::None;
  std::mutex deviceMutex_;  // device_ and the words, between the worker and the process thread
#if defined(KORVANEL_DEVICE_ALSA)
  std::unique_ptr<device::AlsaDevicePort> alsa_;  // the sequencer's one port, or rawmidi
#else
  void* alsa_ = nullptr;
#endif
  std::atomic<bool> gone_{false};
  std::atomic<bool> failed_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Arrival> inbox_;
  std::multimap<Clock::time_point, Bytes> due_;
  bool stopping_ = false;
  bool vanishDue_ = false;  // a message refused in a cycle: the worker vanishes
  DiskWriter disk_;         // outlives the worker, which logs through it
  std::thread worker_;
};

}  // namespace

// Every way out: the ports are closed (within their bound) and the image is
// on disk by then, and libjack's own teardown at exit could still wait for a
// server that no longer answers, or for RtMidi's threads left closing.
[[noreturn]] void Leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);

  // Signals are taken by the main thread alone, from a blocked set, so every
  // thread made from here on leaves them to it.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  DeviceOnPorts device(options);
  // A rawmidi port needs no MIDI system, and choosing one could find a JACK
  // server that has nothing to do with it. On JACK the device is one client
  // with both ports, as a module behind a bridge shows itself.
  const bool rawmidi = !options.rawmidi.empty();
  const midi_layer::MidiSystem system = rawmidi ? midi_layer::MidiSystem::None : device.ChooseSystem();
  const std::string where = rawmidi ? "rawmidi " + options.rawmidi : midi_layer::SystemName(system);
  if (!rawmidi && system == midi_layer::MidiSystem::None) {
    std::fprintf(stderr, "korvanel-device: no MIDI system: no ALSA sequencer and no JACK server running\n");
    Leave(1);
  }
  if (!device.Open()) {
    std::fprintf(stderr, "korvanel-device: cannot open the ports '%s' on %s\n", options.name.c_str(),
                 where.c_str());
    device.ClosePorts();
    Leave(1);
  }
  std::fprintf(stderr, "korvanel-device: '%s' ready on %s\n", options.name.c_str(), where.c_str());
  device.Run();

  const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  for (;;) {
    timespec slice{0, 100 * 1000 * 1000};
    if (sigtimedwait(&ending, nullptr, &slice) > 0) break;
    if (options.timeoutSeconds != 0 && Clock::now() >= deadline) break;
  }
  device.Stop();
  Leave(0);
}
