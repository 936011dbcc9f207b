#include "e2e_support.h"

namespace e2e {

// PipeWire's dummy clock keeps no steady cycle on a busy machine: a reply now
// and then comes after the protocol's wait (seen at 64 frames, no XRun
// logged), and the record goes once more, as the protocol means it to.
bool RetriesCompared() { return GroupServerKind() == ServerKind::Jackd && GroupPeriod() < 1024; }

std::string AsCompared(const std::string& output) {
  if (RetriesCompared()) return output;
  // Every transmission prints one progress line (wiped, then written); what
  // a refusal prints follows its line. The last line's own text is its end.
  const std::string line = "\r                        \rTransferring.. ";
  const std::size_t first = output.find(line);
  if (first == std::string::npos) return output;
  const std::size_t end = output.find("% done", output.rfind(line));
  if (end == std::string::npos) return output;
  return output.substr(0, first) + "[transmissions]" + output.substr(end + 6);
}

}  // namespace e2e
