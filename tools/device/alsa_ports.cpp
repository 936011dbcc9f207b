/*
 * Carries MIDI between ALSA and a message handler, through either a sequencer client or a rawmidi
 * device. Opening a port starts a reader thread that sleeps in poll, drains what ALSA has ready
 * and feeds the bytes to an assembler, which calls the handler on that same thread once a message
 * is whole. Sending runs on the caller's thread under a mutex and retries a full non-blocking port
 * for about a second. Closing joins the reader first and takes the mutex only then, since a
 * handler may itself be sending.
 */
#include "device/alsa_ports.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace device {

// The state lives in the members, so a message may be split over several calls: F0 01 in one and
// F8 02 F7 in the next hand the handler F0 01 02 F7.
void SysExAssembler::Feed(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte >= 0xF8) continue;
    // Tested before inside_, so an F0 in the middle of an unfinished message discards it and
    // starts afresh.
    if (byte == 0xF0) {
      message_.assign(1, byte);
      inside_ = true;
    } else if (!inside_) {
      continue;
    } else if (byte == 0xF7) {
      message_.push_back(byte);
      inside_ = false;
      // The pointer is into message_, which is cleared right after, so a handler must copy what it
      // wants to keep.
      handler_(message_.data(), message_.size());
      message_.clear();
    } else if (byte & 0x80) {
      inside_ = false;
      message_.clear();
    } else {
      message_.push_back(byte);
    }
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// The reader thread of either kind: it polls the port's descriptors and a
// pipe of its own, which Close writes to so the thread ends at once.
class PollingReader {
 public:
  ~PollingReader() { Stop(); }

  // The pipe goes in last, which is why fds.back() in the loop is the wake-up. readable must not
  // block, or Stop would hang in join.
  bool Start(std::vector<pollfd> fds, std::function<void()> readable) {
    if (pipe(wake_) != 0) return false;
    fds.push_back({wake_[0], POLLIN, 0});
    thread_ = std::thread([this, fds, readable]() mutable {
      while (!stopping_) {
        // An interrupted poll leaves revents as they were; zeroing them keeps an old value from
        // being taken for the wake-up.
        for (pollfd& fd : fds) fd.revents = 0;
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds.back().revents != 0) break;
        readable();
      }
    });
    return true;
  }

  // A reader works once, as stopping_ is never reset. Stop must not run on the reader thread,
  // which cannot join itself; a second call finds the descriptors at -1 and does nothing more.
  void Stop() {
    stopping_ = true;
    if (wake_[1] >= 0 && thread_.joinable()) {
      const char byte = 0;
      (void)!write(wake_[1], &byte, 1);
      thread_.join();
    }
    // Closed only after the join, so the thread never polls a descriptor number the system has
    // given to something else.
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  std::atomic<bool> stopping_{false};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

class SequencerPort : public AlsaDevicePort {
 public:
  explicit SequencerPort(MessageHandler handler) : assembler_(std::move(handler)) {}
  ~SequencerPort() override { Close(); }

  // On a failure after snd_seq_open the handles stay set; the destructor's Close releases them
  // when the caller drops the object.
  bool Open(const std::string& client, const std::string& port, std::string& why) {
    int error = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (error < 0) {
      seq_ = nullptr;
      why = std::string("no ALSA sequencer: ") + snd_strerror(error);
      return false;
    }
    snd_seq_set_client_name(seq_, client.c_str());
    // Room for a whole record of the biggest kits in one event each way.
    snd_seq_set_output_buffer_size(seq_, 1 << 17);
    snd_seq_set_input_buffer_size(seq_, 1 << 17);
    port_ = snd_seq_create_simple_port(
        seq_, port.c_str(),
        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
            SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT);
    if (port_ < 0) {
      why = std::string("cannot make the port: ") + snd_strerror(port_);
      return false;
    }
    if (snd_midi_event_new(1 << 16, &decoder_) < 0) {
      why = "no memory for the event decoder";
      return false;
    }
    snd_midi_event_no_status(decoder_, 1);
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    if (!reader_.Start(fds, [this] { Drain(); })) {
      why = "cannot start the reader";
      return false;
    }
    return true;
  }

  bool Send(const std::uint8_t* bytes, std::size_t length) override {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (seq_ == nullptr) return false;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // The event only points at the caller's bytes, so they must stay valid until Output returns.
    // Testing length first keeps an empty send from reading bytes[0]; it goes on to the loop and
    // returns true.
    if (length > 0 && bytes[0] == 0xF0) {
      snd_seq_ev_set_sysex(&event, static_cast<unsigned>(length), const_cast<std::uint8_t*>(bytes));
      return Output(event);
    }
    // Anything else (a lone real-time byte) goes through the encoder.
    snd_midi_event_t* encoder = nullptr;
    if (snd_midi_event_new(64, &encoder) < 0) return false;
    bool sent = true;
    for (std::size_t i = 0; i < length && sent; ++i) {
      if (snd_midi_event_encode_byte(encoder, bytes[i], &event) == 1) {
        snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        sent = Output(event);
      }
    }
    snd_midi_event_free(encoder);
    return sent;
  }

  void Close() override {
    // Comes before the lock: a handler still running on the reader may be waiting for sendMutex_
    // in Send, and joining it with the mutex held would deadlock.
    reader_.Stop();
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    decoder_ = nullptr;
    if (seq_ != nullptr) snd_seq_close(seq_);
    seq_ = nullptr;
  }

 private:
  // Called with sendMutex_ held, so a port that stays full holds up other senders and Close for
  // about a second. Only -EAGAIN is retried.
  bool Output(snd_seq_event_t& event) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      const int result = snd_seq_event_output_direct(seq_, &event);
      if (result >= 0) return true;
      if (result != -EAGAIN || Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void Drain() {
    snd_seq_event_t* event = nullptr;
    std::uint8_t bytes[1 << 16];
    // Runs until ALSA reports no more input, since the library may already have fetched several
    // events into its own buffer, where poll would not see them.
    while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
      if (event->type == SND_SEQ_EVENT_SYSEX) {
        assembler_.Feed(static_cast<const std::uint8_t*>(event->data.ext.ptr), event->data.ext.len);
      } else {
        const long length = snd_midi_event_decode(decoder_, bytes, sizeof bytes, event);
        if (length > 0) assembler_.Feed(bytes, static_cast<std::size_t>(length));
      }
    }
  }

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  snd_midi_event_t* decoder_ = nullptr;
  SysExAssembler assembler_;
  std::mutex sendMutex_;
  PollingReader reader_;
};

class RawMidiPort : public AlsaDevicePort {
 public:
  explicit RawMidiPort(MessageHandler handler) : assembler_(std::move(handler)) {}
  ~RawMidiPort() override { Close(); }

  bool Open(const std::string& name, std::string& why) {
    const int error = snd_rawmidi_open(&in_, &out_, name.c_str(), SND_RAWMIDI_NONBLOCK);
    if (error < 0) {
      in_ = out_ = nullptr;
      why = "cannot open the rawmidi port " + name + ": " + snd_strerror(error);
      return false;
    }
    const int count = snd_rawmidi_poll_descriptors_count(in_);
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_rawmidi_poll_descriptors(in_, fds.data(), static_cast<unsigned>(count));
    if (!reader_.Start(fds, [this] { Drain(); })) {
      why = "cannot start the reader";
      return false;
    }
    return true;
  }

  // Non-blocking writes, waiting with poll while the port's buffer is full.
  bool Send(const std::uint8_t* bytes, std::size_t length) override {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (out_ == nullptr) return false;
    // One deadline serves the whole message: a partial write moves done forward but does not
    // extend it, and a false return may follow bytes already sent.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t wrote = snd_rawmidi_write(out_, bytes + done, length - done);
      if (wrote > 0) {
        done += static_cast<std::size_t>(wrote);
        continue;
      }
      if (wrote != -EAGAIN || Clock::now() > deadline) return false;
      pollfd fd{};
      snd_rawmidi_poll_descriptors(out_, &fd, 1);
      // The 10 ms limit brings the loop back to the deadline check even if no room appears.
      poll(&fd, 1, 10);
    }
    return true;
  }

  void Close() override {
    reader_.Stop();
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (in_ != nullptr) snd_rawmidi_close(in_);
    if (out_ != nullptr) snd_rawmidi_close(out_);
    in_ = out_ = nullptr;
  }

 private:
  void Drain() {
    std::uint8_t bytes[4096];
    for (;;) {
      // A message longer than 4,096 bytes takes several reads, which the assembler joins.
      const ssize_t length = snd_rawmidi_read(in_, bytes, sizeof bytes);
      if (length <= 0) return;
      assembler_.Feed(bytes, static_cast<std::size_t>(length));
    }
  }

  snd_rawmidi_t* in_ = nullptr;
  snd_rawmidi_t* out_ = nullptr;
  SysExAssembler assembler_;
  std::mutex sendMutex_;
  PollingReader reader_;
};

}  // namespace

std::unique_ptr<AlsaDevicePort> OpenSequencerPort(const std::string& client, const std::string& port,
                                                  MessageHandler handler, std::string& why) {
  auto opened = std::make_unique<SequencerPort>(std::move(handler));
  if (!opened->Open(client, port, why)) return nullptr;
  return opened;
}

std::unique_ptr<AlsaDevicePort> OpenRawMidiPort(const std::string& name, MessageHandler handler,
                                                std::string& why) {
  auto opened = std::make_unique<RawMidiPort>(std::move(handler));
  if (!opened->Open(name, why)) return nullptr;
  return opened;
}

}  // namespace device
