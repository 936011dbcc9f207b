// Whole updates on Linux's own MIDI stack, run inside the test virtual
// machine (scripts/vm-test.sh): the real updater against the substitute
// device on two paths a user has,
//   sequencer  the device as one sequencer client with one port both ways;
//   usb        a USB gadget with the MIDI function on dummy_hcd, enumerated
//              by snd-usb-audio as a USB MIDI class module, the device
//              playing the module on the gadget's own rawmidi card.
// Each case compares the updater's standard output byte for byte, its exit
// status and the image the device accepted. One line per case, then
// "N passed, N failed"; the exit status is 1 when any failed.
//   korvanel-vm-cases [--bench | --bench-only] [CASE...]   (no CASE: all of them)
#include <alsa/asoundlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "support/updater_texts.h"

namespace {

using namespace std::chrono_literals;
using namespace testsupport::texts;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Beside the updater in the machine's /usr/bin.
const std::string kUpdater = "/usr/bin/korvanel-update";
const std::string kDevice = "/usr/bin/korvanel-device";

// A USB MIDI module's names as snd-usb-audio makes them from the product
// string; the device on the sequencer takes the same.
const std::string kClient = "Korvanel III";
const std::string kPortName = "Korvanel III MIDI 1";
const std::string kPorts = "MIDI IN DEVICE: " + kPortName + "\r\nMIDI OUT DEVICE: " + kPortName + "\r\n";
const std::string kHeader = kBanner + kOpen + kPorts;
const std::string kCondition =
    "the module holds an incomplete firmware: leave it switched on and run the update again";

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using testsupport::texts::Visible;

// The names of the sequencer's clients, as /proc lists them.
std::multiset<std::string> SequencerClients() {
  std::multiset<std::string> names;
  std::istringstream lines(ReadText("/proc/asound/seq/clients"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Client ", 0) != 0) continue;
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (open != std::string::npos && close > open) names.insert(line.substr(open + 1, close - open - 1));
  }
  return names;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A USB gadget with the MIDI function, made in configfs and bound to one of
// dummy_hcd's device controllers: plugging it in. The host side sees a USB
// MIDI class device; the gadget side gets a rawmidi card of its own.
class Gadget {
 public:
  Gadget(std::string name, std::string product, unsigned controller)
      : root_("/sys/kernel/config/usb_gadget/" + name),
        product_(std::move(product)),
        udc_("dummy_udc." + std::to_string(controller)) {}
  ~Gadget() { Remove(); }

  bool Plug() {
    const auto before = Cards();
    std::error_code error;
    fs::create_directories(root_ / "strings/0x409", error);
    fs::create_directories(root_ / "configs/c.1", error);
    fs::create_directories(root_ / "functions/midi.usb0", error);
    bool made = WriteText(root_ / "idVendor", "0x1d6b") && WriteText(root_ / "idProduct", "0x0104") &&
                WriteText(root_ / "strings/0x409/manufacturer", "Ternavik") &&
                WriteText(root_ / "strings/0x409/product", product_);
    if (!fs::exists(root_ / "configs/c.1/midi.usb0"))
      fs::create_directory_symlink(root_ / "functions/midi.usb0", root_ / "configs/c.1/midi.usb0", error);
    made = made && !error && WriteText(root_ / "UDC", udc_);
    if (!made) return false;
    // Both ends are there once the gadget's card and the host's client are.
    if (!WaitFor(
            [&] {
              card_ = NewCard(before);
              return card_ >= 0 && SequencerClients().count(product_) > 0;
            },
            10s))
      return false;
    // The module's end of the cable belongs on another computer: here
    // snd-seq-midi would put it on the same sequencer as a device of its own.
    const std::string seqDevice = "seq-midi-" + std::to_string(card_) + "-0";
    if (fs::exists("/sys/bus/snd_seq/drivers/snd_seq_midi/" + seqDevice) &&
        !WriteText("/sys/bus/snd_seq/drivers/snd_seq_midi/unbind", seqDevice))
      return false;
    return true;
  }

  // The cable pulled: the host loses the device at once.
  void Unplug() { WriteText(root_ / "UDC", "\n"); }

  void Remove() {
    if (!fs::exists(root_)) return;
    Unplug();
    std::error_code ignored;
    fs::remove(root_ / "configs/c.1/midi.usb0", ignored);
    fs::remove(root_ / "configs/c.1", ignored);
    fs::remove(root_ / "functions/midi.usb0", ignored);
    fs::remove(root_ / "strings/0x409", ignored);
    fs::remove(root_, ignored);
    WaitFor([&] { return SequencerClients().count(product_) == 0; }, 5s);
  }

  // The gadget side's rawmidi port.
  std::string RawMidi() const { return "hw:" + std::to_string(card_) + ",0"; }

 private:
  // Cards of the gadget's MIDI function, by number.
  static std::set<int> Cards() {
    std::set<int> cards;
    std::istringstream lines(ReadText("/proc/asound/cards"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("f_midi") != std::string::npos) cards.insert(std::atoi(line.c_str()));
    }
    return cards;
  }
  static int NewCard(const std::set<int>& before) {
    for (int card : Cards()) {
      if (before.count(card) == 0) return card;
    }
    return -1;
  }

  fs::path root_;
  std::string product_;
  std::string udc_;
  int card_ = -1;
};

enum class Path { Sequencer, Usb };

// What the device programs of the case printed, shown when it fails.
std::string deviceLogs;

// The module on one path: the device program, on the sequencer or on a
// gadget's rawmidi card.
class Module {
 public:
  Module(Path path, const std::vector<std::string>& options, unsigned controller = 0,
         const std::string& product = kClient)
      : path_(path) {
    image_ = folder_.path() / "image";
    std::vector<std::string> command = {kDevice, "--image-out=" + image_.string(), "--verbose"};
    if (path == Path::Usb) {
      gadget_ = std::make_unique<Gadget>("module" + std::to_string(controller), product, controller);
      if (!gadget_->Plug()) {
        problem_ = "the gadget did not enumerate";
        return;
      }
      command.push_back("--rawmidi=" + gadget_->RawMidi());
    } else {
      command.push_back("--name=" + product + " MIDI 1");
      command.push_back("--client=" + product);
    }
    command.insert(command.end(), options.begin(), options.end());
    testsupport::ChildOptions child;
    child.folder = folder_.path();
    child.outputFile = folder_.path() / "log";
    device_ = testsupport::Child(command, child);
    if (!WaitFor([&] { return ReadText(folder_.path() / "log").find(" ready on ") != std::string::npos; },
                 10s)) {
      problem_ = "the device program did not start: " + ReadText(folder_.path() / "log");
    }
  }

  ~Module() {
    device_.Stop();
    // Its last lines are enough to tell where it stood.
    const std::string log = Log();
    std::size_t from = log.size();
    for (int lines = 0; lines < 12 && from > 0; ++lines)
      from = log.rfind('\n', from - 2) == std::string::npos ? 0 : log.rfind('\n', from - 2) + 1;
    deviceLogs += log.substr(from);
  }

  const std::string& problem() const { return problem_; }
  Gadget* gadget() { return gadget_.get(); }
  const fs::path& imagePath() const { return image_; }
  std::string Log() const { return ReadText(folder_.path() / "log"); }

  Bytes StopAndReadImage() {
    device_.Stop();
    return ReadBytes(image_);
  }

 private:
  Path path_;
  testsupport::TempFolder folder_{"korvanel-vm"};
  fs::path image_;
  std::unique_ptr<Gadget> gadget_;
  testsupport::Child device_;
  std::string problem_;
};

// A folder with the kit, the updater run in it.
class Update {
 public:
  explicit Update(const Bytes& image) { WriteText(folder_.path() / "KORVANEL.kit", kit::ToKitText(image)); }

  testsupport::RunResult Run(const std::vector<std::string>& arguments = {},
                             std::chrono::milliseconds limit = 60s) {
    std::vector<std::string> command = {kUpdater};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testsupport::ChildOptions options;
    options.folder = folder_.path();
    options.limit = limit;
    return testsupport::RunChild(command, options);
  }

  testsupport::Child Start(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> command = {kUpdater};
    command.insert(command.end(), arguments.begin(), arguments.end());
    testsupport::ChildOptions options;
    options.folder = folder_.path();
    options.outputFile = folder_.path() / "out.txt";
    return testsupport::Child(command, options);
  }
  std::string Output() const { return ReadText(folder_.path() / "out.txt"); }
  std::string Trace() const { return ReadText(folder_.path() / "trace.txt"); }

 private:
  testsupport::TempFolder folder_{"korvanel-vm"};
};

// The checks every whole run makes; what failed, or empty.
struct Expected {
  std::string out;
  int exitStatus = 0;
  Bytes image;
};

std::string Compare(const testsupport::RunResult& run, const Expected& expected, const Bytes& image) {
  std::string failed;
  if (run.timedOut) failed += "the updater did not end in time; ";
  if (run.out != expected.out)
    failed +=
        "standard output differs:\n" + Visible(run.out) + "\nexpected:\n" + Visible(expected.out) + "\n";
  if (run.exitStatus != expected.exitStatus) failed += "exit status " + std::to_string(run.exitStatus) + "; ";
  if (image != expected.image)
    failed += "image of " + std::to_string(image.size()) + " bytes, expected " +
              std::to_string(expected.image.size()) + "; ";
  if (!failed.empty() && !run.err.empty()) failed += "stderr: " + run.err;
  return failed;
}

Bytes FirstRecords(const Bytes& image, const std::vector<std::size_t>& sizes, std::size_t count) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length += sizes[i];
  return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
}

// Full chunks, one byte past one, and the smallest record.
const std::vector<std::size_t> kMixedSizes = {23, 24, 46, 50, 4, 200, 97};

// Every record accepted; options may pack each reply with another byte on
// the wire, as a bridge from a byte stream may.
std::string Success(Path path, const std::vector<std::string>& options = {}) {
  const Bytes image = kit::MakeImage(kMixedSizes, 7);
  Module module(path, options);
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  const testsupport::RunResult run = update.Run();
  return Compare(
      run,
      {kHeader + ProgressText(kMixedSizes).AcceptedRecords(kMixedSizes.size()).text() + kAllAccepted + kPause,
       0, image},
      module.StopAndReadImage());
}

std::string CrcRetries(Path path) {
  const std::vector<std::size_t> sizes = {40, 40, 40, 40};
  const Bytes image = kit::MakeImage(sizes, 5);
  // Record 2 twice a CRC error, record 3 a verification error.
  Module module(path, {"--record-status=2:0x20:2,3:0x24:1"});
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  ProgressText progress(sizes);
  progress.Accepted()
      .Failed(kCrcError)
      .Failed(kCrcError)
      .Accepted()
      .Failed(kVerifyError)
      .Accepted()
      .Accepted();
  const testsupport::RunResult run = update.Run();
  return Compare(run, {kHeader + progress.text() + kAllAccepted + kPause, 0, image},
                 module.StopAndReadImage());
}

// Silent from record 2 on: every try of it unanswered, to the limit.
std::string SilentModule(Path path) {
  const std::vector<std::size_t> sizes = {30, 30, 30};
  const Bytes image = kit::MakeImage(sizes, 9);
  Module module(path, {"--silent-from=2"});
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  const testsupport::RunResult run = update.Run();
  ProgressText progress(sizes);
  progress.Accepted();
  for (int attempt = 0; attempt < 20; ++attempt) progress.Failed();
  return Compare(run, {kHeader + progress.text() + kNotResponding + kPause, 1, FirstRecords(image, sizes, 1)},
                 module.StopAndReadImage());
}

std::string FinishedEarly(Path path) {
  const std::vector<std::size_t> sizes = {60, 60, 60, 60};
  const Bytes image = kit::MakeImage(sizes, 3);
  Module module(path, {"--finish-at=2"});
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  const testsupport::RunResult run = update.Run();
  return Compare(run,
                 {kHeader + ProgressText(sizes).AcceptedRecords(2).text() + kDeviceFinished + kPause, 0,
                  FirstRecords(image, sizes, 2)},
                 module.StopAndReadImage());
}

const std::string kListOne =
    "MIDI system: the ALSA sequencer\n"
    "MIDI input devices: 1 counted (an update needs exactly 1)\n"
    "   0  " +
    kPortName +
    "              would be opened\n"
    "MIDI output devices: 1\n"
    "   0  " +
    kPortName +
    "              would be opened: the input's own device\n"
    "An update could start.\n";

std::string List(Path path) {
  Module module(path, {});
  if (!module.problem().empty()) return module.problem();
  Update update({});
  const testsupport::RunResult run = update.Run({"--list"});
  std::string failed = Compare(run, {kListOne, 0, {}}, module.StopAndReadImage());
  return failed;
}

// A second module on the other path, or snd-virmidi's four ports beside the
// module: the update is refused as ambiguous, --device picks the module.
std::string SeveralDevices(Path path, bool virmidi) {
  const std::vector<std::size_t> sizes = {50, 50};
  const Bytes image = kit::MakeImage(sizes, 11);
  if (virmidi && !Run("modprobe snd-virmidi")) return "cannot load snd-virmidi";
  struct Unload {
    bool virmidi;
    ~Unload() {
      if (virmidi) Run("rmmod snd-virmidi");
    }
  } unload{virmidi};
  Module module(path, {});
  if (!module.problem().empty()) return module.problem();
  std::unique_ptr<Module> other;
  if (!virmidi) {
    other = std::make_unique<Module>(Path::Usb, std::vector<std::string>{}, 1, "Korvanel II");
    if (!other->problem().empty()) return other->problem();
  }
  Update update(image);
  const testsupport::RunResult refused = update.Run();
  // snd-virmidi's four ports count: to the updater they are MIDI ports of
  // a kernel client, as a card's are.
  const std::string count = virmidi ? "5" : "2";
  std::string failed =
      Compare(refused,
              {kBanner + kOpen + "Error:Does your computer have identified " + count +
                   " USB audiol devices, Please remove the other USB audiol devices!\n\n" + kPause,
               1,
               {}},
              {});
  const testsupport::RunResult chosen = update.Run({"--device", kPortName});
  failed += Compare(
      chosen, {kHeader + ProgressText(sizes).AcceptedRecords(2).text() + kAllAccepted + kPause, 0, image},
      module.StopAndReadImage());
  return failed;
}

// Ctrl+C mid-update: the module's condition told, the updater ended by the
// signal, and nothing of it left on the sequencer.
std::string Interrupted(Path path) {
  const std::vector<std::size_t> sizes(40, 460);
  const Bytes image = kit::MakeImage(sizes, 8);
  Module module(path, {"--reply-delay=20"});
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  testsupport::Child updater = update.Start({"--log", "trace.txt"});
  if (!WaitFor([&] { return !ReadBytes(module.imagePath()).empty(); }, 20s))
    return "no record accepted: " + update.Output();
  updater.Kill(SIGINT);
  updater.Wait(10000ms);
  std::string failed;
  if (updater.Running()) return "still running after SIGINT";
  if (updater.endingSignal() != SIGINT) failed += "not ended by SIGINT; ";
  const std::string out = update.Output();
  if (out.rfind(kHeader, 0) != 0) failed += "output does not begin with the header; ";
  if (out.find("Target update successfully!") != std::string::npos) failed += "a verdict after the signal; ";
  // Told on the error stream, and in the log the user keeps.
  if (out.find(kCondition) == std::string::npos) failed += "the module's condition not told; ";
  if (update.Trace().find("\"condition\":\"incomplete\"") == std::string::npos)
    failed += "the log does not tell the module's condition; ";
  const Bytes accepted = module.StopAndReadImage();
  if (accepted.empty() || accepted.size() >= image.size())
    failed += "image of " + std::to_string(accepted.size()) + " bytes; ";
  const auto updaterLeft = [] {
    for (const std::string& client : SequencerClients()) {
      if (client.rfind("korvanel-update", 0) == 0) return true;
    }
    return false;
  };
  if (!WaitFor([&] { return !updaterLeft(); }, 5s)) failed += "the updater's clients left on the sequencer; ";
  if (!failed.empty()) failed += "output: " + Visible(out) + "\ntrace: " + update.Trace();
  return failed;
}

// The gadget unbound mid-update, the cable pulled: "missing", no hang.
std::string Unplugged(Path) {
  const std::vector<std::size_t> sizes(40, 460);
  const Bytes image = kit::MakeImage(sizes, 12);
  Module module(Path::Usb, {"--reply-delay=5"});
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  testsupport::Child updater = update.Start();
  if (!WaitFor([&] { return !ReadBytes(module.imagePath()).empty(); }, 20s))
    return "no record accepted: " + update.Output();
  module.gadget()->Unplug();
  const int status = updater.Wait(20000ms);
  if (updater.Running()) return "still running 20 s after the unplug";
  const std::string out = update.Output();
  std::string failed;
  if (status != 1) failed += "exit status " + std::to_string(status) + "; ";
  if (out.rfind(kHeader, 0) != 0) failed += "output does not begin with the header; ";
  // Both streams are in the one file: the condition line sits between the
  // verdict and the pause.
  if (out.find(kOutMissing) == std::string::npos) failed += "no missing output; ";
  if (out.find(kCondition) == std::string::npos) failed += "the module's condition not told; ";
  if (out.size() < kPause.size() || out.compare(out.size() - kPause.size(), kPause.size(), kPause) != 0)
    failed += "no pause at the end; ";
  if (!failed.empty()) failed += "output: " + Visible(out);
  return failed;
}

// Another program on the sequencer: a client of its own that tries to
// connect itself to the updater's input and sends "update finished"
// (F0 77 01 F7) straight to it by address every 10 ms.
class Intruder {
 public:
  Intruder() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, "Intruder");
    // Kept from export, so the updater does not count it as a device.
    port_ = snd_seq_create_simple_port(
        seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    thread_ = std::thread([this] { Run(); });
  }
  ~Intruder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (seq_ != nullptr) snd_seq_close(seq_);
  }
  bool ready() const { return seq_ != nullptr && port_ >= 0; }
  int sent() const { return sent_; }

 private:
  void Run() {
    std::set<std::pair<int, int>> tried;
    while (!stop_) {
      for (const auto& target : UpdaterInputs()) {
        if (tried.insert(target).second) snd_seq_connect_to(seq_, port_, target.first, target.second);
        unsigned char finished[] = {0xF0, 0x77, 0x01, 0xF7};
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
        snd_seq_ev_set_dest(&event, static_cast<unsigned char>(target.first),
                            static_cast<unsigned char>(target.second));
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_sysex(&event, sizeof finished, finished);
        if (snd_seq_event_output_direct(seq_, &event) >= 0) ++sent_;
        snd_seq_ev_set_subs(&event);  // and to whoever it is connected to
        snd_seq_event_output_direct(seq_, &event);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // The writable ports of the updater's clients.
  std::vector<std::pair<int, int>> UpdaterInputs() {
    std::vector<std::pair<int, int>> inputs;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      if (std::string(snd_seq_client_info_get_name(client)).rfind("korvanel-update", 0) != 0) continue;
      snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if (snd_seq_port_info_get_capability(port) & SND_SEQ_PORT_CAP_WRITE)
          inputs.push_back({snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port)});
      }
    }
    return inputs;
  }

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Another program's "update finished" never counts: the update goes on to
// the module's own verdict, the whole kit accepted.
std::string ForeignFinish(Path path) {
  const std::vector<std::size_t> sizes(20, 100);
  const Bytes image = kit::MakeImage(sizes, 14);
  Module module(path, {"--reply-delay=5"});
  if (!module.problem().empty()) return module.problem();
  Intruder intruder;
  if (!intruder.ready()) return "the intruder could not open the sequencer";
  Update update(image);
  const testsupport::RunResult run = update.Run();
  std::string failed = Compare(
      run,
      {kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted + kPause, 0, image},
      module.StopAndReadImage());
  if (intruder.sent() == 0) failed += "the intruder never reached the updater; ";
  return failed;
}

// The module's client leaves mid-record and at once comes back under the
// same names, its state lost as a module that rebooted: the updater ends
// with the output missing, not on a port that only has the old name.
std::string Rebooted(Path path) {
  // Record 2 is 200 chunks long and the module leaves at its fifth.
  const std::vector<std::size_t> sizes = {2300, 4600};
  const Bytes image = kit::MakeImage(sizes, 9);
  auto first = std::make_unique<Module>(path, std::vector<std::string>{"--lose-output-at=105"});
  if (!first->problem().empty()) return first->problem();
  std::unique_ptr<Module> second;
  std::thread patchbay([&] {
    // Back as soon as it is gone, whether or not the updater has ended by
    // then: the verdict must be the same either way.
    if (WaitFor([&] { return SequencerClients().count(kClient) == 0; }, 20s))
      second = std::make_unique<Module>(path, std::vector<std::string>{});
  });
  Update update(image);
  const testsupport::RunResult run = update.Run({}, 30s);
  patchbay.join();
  std::string failed =
      Compare(run,
              {kHeader + ProgressText(sizes).Accepted().Failed().text() + kOutMissing + kPause, 1,
               FirstRecords(image, sizes, 1)},
              first->StopAndReadImage());
  if (!second) failed += "the module did not come back; ";
  return failed;
}

// The benchmark's kit of 256-byte records (65,535 bytes, 3,072 chunks),
// timed on each path.
std::vector<std::size_t> BenchSizes() {
  std::vector<std::size_t> sizes(255, 256);
  sizes.push_back(255);
  return sizes;
}

std::string Timed(Path path, double& seconds) {
  const std::vector<std::size_t> sizes = BenchSizes();
  const Bytes image = kit::MakeImage(sizes, 21);
  Module module(path, {});
  if (!module.problem().empty()) return module.problem();
  Update update(image);
  const auto start = Clock::now();
  const testsupport::RunResult run = update.Run();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return Compare(
      run,
      {kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted + kPause, 0, image},
      module.StopAndReadImage());
}

struct Case {
  std::string name;
  std::function<std::string()> run;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (Path path : {Path::Sequencer, Path::Usb}) {
    const std::string on = path == Path::Sequencer ? "sequencer" : "usb";
    cases.push_back({on + "-success", [path] { return Success(path); }});
    // Active sensing before each reply; the start of a message that the
    // next reply cuts short after it.
    cases.push_back(
        {on + "-sensing-before-replies", [path] { return Success(path, {"--pack-reply=realtime-before"}); }});
    cases.push_back(
        {on + "-cut-start-after-replies", [path] { return Success(path, {"--pack-reply=start-after"}); }});
    cases.push_back({on + "-crc-retries", [path] { return CrcRetries(path); }});
    cases.push_back({on + "-silent-module", [path] { return SilentModule(path); }});
    cases.push_back({on + "-finished-early", [path] { return FinishedEarly(path); }});
    cases.push_back({on + "-list", [path] { return List(path); }});
    cases.push_back({on + "-ctrl-c", [path] { return Interrupted(path); }});
  }
  cases.push_back({"sequencer-foreign-finish", [] { return ForeignFinish(Path::Sequencer); }});
  cases.push_back({"sequencer-module-reboots", [] { return Rebooted(Path::Sequencer); }});
  cases.push_back({"usb-two-gadgets-device", [] { return SeveralDevices(Path::Usb, false); }});
  cases.push_back({"usb-and-virmidi-device", [] { return SeveralDevices(Path::Usb, true); }});
  cases.push_back({"usb-unplugged", [] { return Unplugged(Path::Usb); }});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> chosen;
  bool bench = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--bench")
      bench = true;
    else if (std::string(argv[i]) == "--bench-only")
      bench = true, chosen.insert("");
    else
      chosen.insert(argv[i]);
  }
  int passed = 0;
  int failed = 0;
  for (const Case& c : Cases()) {
    if (!chosen.empty() && chosen.count(c.name) == 0) continue;
    const auto start = Clock::now();
    deviceLogs.clear();
    const std::string problem = c.run();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (problem.empty()) {
      ++passed;
      std::printf("ok      %-30s (%.1f s)\n", c.name.c_str(), took);
    } else {
      ++failed;
      std::printf("FAILED  %-30s (%.1f s)\n%s\ndevice: %s\n", c.name.c_str(), took, problem.c_str(),
                  deviceLogs.c_str());
    }
    std::fflush(stdout);
  }
  // The benchmark's rows: the best of three runs on each path, against the
  // floor of its chunks at 1 ms each (the round trips come on top).
  if (bench) {
    std::printf(
        "| kit (65,535 B) | run | chunks | wall s | floor s | x floor |\n|---|---|---|---|---|---|\n");
    for (Path path : {Path::Sequencer, Path::Usb}) {
      double best = 0;
      std::string problem;
      for (int run = 0; run < 3 && problem.empty(); ++run) {
        double seconds = 0;
        problem = Timed(path, seconds);
        if (run == 0 || seconds < best) best = seconds;
      }
      std::printf(
          "| 255 x 256 B + 1 x 255 B | ALSA under QEMU TCG: %s | 3072 | %.3f | 3.072 | %.3f |%s%s\n",
          path == Path::Sequencer ? "the device on the sequencer" : "USB MIDI gadget, device on its rawmidi",
          best, best / 3.072, problem.empty() ? "" : " FAILED: ", problem.c_str());
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
