// The rule and the matching are plain code; what reads the sequencer needs
// alsa-lib and is fenced by the macro that RtMidi's own build defines for it.
#include "platform/alsa/alsa_sequencer.h"

#include <cctype>
#include <cstddef>

#include "platform/alsa/alsa_input.h"
#include "platform/midi_common/own_clients.h"

#if defined(__LINUX_ALSA__)
#include <alsa/asoundlib.h>
#endif

namespace midi_layer {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// byte of a UTF-8 name can be where char is signed.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// The kernel and PipeWire tests check the client's type as well as its name, so a user program
// that calls itself Midi Through is not taken for the kernel's client.
bool IsSystemClient(const AlsaPort& port) {
  if (port.client == 0) return true;
  // snd-seq-dummy's client, as the kernel names it.
  if (port.clientType == AlsaClientType::Kernel && port.clientName == "Midi Through") return true;
  // PipeWire's bridge: "PipeWire-System", "PipeWire-RT-Event".
  return port.clientType == AlsaClientType::User && StartsWithNoCase(port.clientName, "PipeWire");
}

}  // namespace

bool ListedOnAlsa(const AlsaPort& port, Direction direction) {
  if (IsSystemClient(port) || IsOwnClient(port.clientName)) return false;
  // One of the type bits is enough here, whereas the capabilities below must all be present.
  if ((port.type & (kAlsaTypeMidiGeneric | kAlsaTypeSynth | kAlsaTypeApplication)) == 0) return false;
  if ((port.capability & kAlsaCapNoExport) != 0) return false;
  const unsigned needed =
      direction == Direction::Sources ? kAlsaCapRead | kAlsaCapSubsRead : kAlsaCapWrite | kAlsaCapSubsWrite;
  // A source needs 0x01 and 0x20 together: a port with capability 0x01 masks to 0x01, not 0x21,
  // and is refused because nobody could subscribe to it.
  return (port.capability & needed) == needed;
}

std::vector<Endpoint> AlsaDevices(Direction direction, const std::vector<std::string>& rtmidiNames,
                                  const std::vector<AlsaPort>& ports) {
  std::vector<Endpoint> endpoints;
  for (const std::string& name : rtmidiNames) {
    int client = -1;
    int number = -1;
    // A name ending in "20:0" gives client 20 and port 0; one without such an ending cannot be
    // matched and is passed over.
    if (!AlsaAddressOf(name, client, number)) continue;
    for (const AlsaPort& port : ports) {
      if (port.client != client || port.port != number) continue;
      if (ListedOnAlsa(port, direction)) {
        // The RtMidi name is kept whole beside the shown one, since it carries the address. A port
        // with no name of its own is shown by its client's.
        endpoints.push_back({name, ShownName(port.portName.empty() ? port.clientName : port.portName)});
      }
      // The two numbers together identify a single record, so the search ends here even when the
      // rule has refused the port.
      break;
    }
  }
  return endpoints;
}

#if defined(__LINUX_ALSA__)

// The header spells these bits out so that the rule builds without alsa-lib. Should a value differ
// from the library's, the build stops here rather than ports being misjudged.
static_assert(kAlsaCapRead == SND_SEQ_PORT_CAP_READ && kAlsaCapWrite == SND_SEQ_PORT_CAP_WRITE &&
              kAlsaCapSubsRead == SND_SEQ_PORT_CAP_SUBS_READ &&
              kAlsaCapSubsWrite == SND_SEQ_PORT_CAP_SUBS_WRITE &&
              kAlsaCapNoExport == SND_SEQ_PORT_CAP_NO_EXPORT);
static_assert(kAlsaTypeMidiGeneric == SND_SEQ_PORT_TYPE_MIDI_GENERIC &&
              kAlsaTypeSynth == SND_SEQ_PORT_TYPE_SYNTH &&
              kAlsaTypeApplication == SND_SEQ_PORT_TYPE_APPLICATION);

namespace {

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// The caller owns the handle and must close it; null means the open failed.
snd_seq_t* OpenSequencer() {
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
  return sequencer;
}

}  // namespace

// The handler is global to alsa-lib, so this silences its errors for the whole process, those from
// RtMidi's calls included.
void QuietAlsa() { snd_lib_error_set_handler(DropAlsaMessage); }

bool AlsaSequencerOpens() {
  snd_seq_t* sequencer = OpenSequencer();
  if (sequencer == nullptr) return false;
  snd_seq_close(sequencer);
  return true;
}

std::vector<AlsaPort> AlsaSequencerPorts() {
  std::vector<AlsaPort> ports;
  snd_seq_t* sequencer = OpenSequencer();
  if (sequencer == nullptr) return ports;
  snd_seq_client_info_t* clientInfo = nullptr;
  snd_seq_port_info_t* portInfo = nullptr;
  // These records live on this function's stack and vanish on return, so names are copied into
  // strings.
  snd_seq_client_info_alloca(&clientInfo);
  snd_seq_port_info_alloca(&portInfo);
  // The query looks for the next number above the one held, so starting at -1 lets client 0 be
  // found.
  snd_seq_client_info_set_client(clientInfo, -1);
  while (snd_seq_query_next_client(sequencer, clientInfo) >= 0) {
    AlsaPort port;
    port.client = snd_seq_client_info_get_client(clientInfo);
    port.clientName = snd_seq_client_info_get_name(clientInfo);
    port.clientType = snd_seq_client_info_get_type(clientInfo) == SND_SEQ_KERNEL_CLIENT
                          ? AlsaClientType::Kernel
                          : AlsaClientType::User;
    snd_seq_port_info_set_client(portInfo, port.client);
    // Reset for each client; otherwise the search would go on from the previous client's last
    // port.
    snd_seq_port_info_set_port(portInfo, -1);
    while (snd_seq_query_next_port(sequencer, portInfo) >= 0) {
      port.port = snd_seq_port_info_get_port(portInfo);
      port.portName = snd_seq_port_info_get_name(portInfo);
      port.capability = snd_seq_port_info_get_capability(portInfo);
      port.type = snd_seq_port_info_get_type(portInfo);
      // A copy is stored, so the client's fields set above carry over to its next port.
      ports.push_back(port);
    }
  }
  snd_seq_close(sequencer);
  return ports;
}

std::vector<std::string> AlsaSendersTo(int client, int port) {
  std::vector<std::string> names;
  snd_seq_t* sequencer = OpenSequencer();
  if (sequencer == nullptr) return names;
  snd_seq_query_subscribe_t* query = nullptr;
  snd_seq_query_subscribe_alloca(&query);
  snd_seq_addr_t root{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
  snd_seq_query_subscribe_set_root(query, &root);
  // Those that write to the port: its senders.
  snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_WRITE);
  snd_seq_query_subscribe_set_index(query, 0);
  snd_seq_client_info_t* info = nullptr;
  snd_seq_client_info_alloca(&info);
  while (snd_seq_query_port_subscribers(sequencer, query) >= 0) {
    const snd_seq_addr_t* sender = snd_seq_query_subscribe_get_addr(query);
    // The number stands in as text, such as "128", if the client leaves before its name can be
    // read.
    std::string name = std::to_string(sender->client);
    if (snd_seq_get_any_client_info(sequencer, sender->client, info) >= 0)
      name = snd_seq_client_info_get_name(info);
    if (!IsOwnClient(name)) names.push_back(name);
    // Our own clients are skipped only in the list, not here: without this step the query would
    // return the same subscriber forever. Past the last one it fails and ends the loop.
    snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
  }
  snd_seq_close(sequencer);
  return names;
}

#else

// Without ALSA these answer as they would when the sequencer cannot be opened, so callers need no
// separate case.
std::vector<std::string> AlsaSendersTo(int, int) { return {}; }
void QuietAlsa() {}
bool AlsaSequencerOpens() { return false; }
std::vector<AlsaPort> AlsaSequencerPorts() { return {}; }

#endif  // __LINUX_ALSA__

}  // namespace midi_layer
