/*
 * Walks every combination of faults within a bound, looking for runs where the updater reports a
 * success the device does not bear out or outlasts the protocol's waits. Check starts a
 * depth-first walk for each kit and base delay. Each schedule is run against the substitute device
 * in virtual time, judged, tallied, then extended by one more fault. A schedule must run before it
 * is extended, because the transmissions it made limit where the next fault can go.
 * Counterexamples come out as source rows for the fault matrix.
 */
#include "matrix/schedule_checker.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "fake/fake_midi.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "support/in_process.h"
#include "support/update_outcome.h"

namespace checker {
namespace {

// Polls from a last chunk to the end of its wait: the pause after it and the
// 50 polls of a record below 85 %, as every record of these kits lies.
constexpr unsigned kShortWait = 51;

// Both ends are included: Grid(0, 3) gives 0, 1, 2, 3. With from above to the list is empty.
std::vector<unsigned> Grid(unsigned from, unsigned to) {
  std::vector<unsigned> values;
  for (unsigned v = from; v <= to; ++v) values.push_back(v);
  return values;
}

// Nothing is sorted or merged, so a value in both lists would be walked twice.
std::vector<unsigned> Joined(std::vector<unsigned> a, const std::vector<unsigned>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The atoms of a schedule on one transmission, in the walk's order.
std::vector<Fault> AtomsOf(const Bound& bound, unsigned t) {
  // The list has the same length and order for every t. Descend resumes in it by position and
  // shards by that position.
  std::vector<Fault> atoms;
  for (unsigned d : bound.delays) atoms.push_back({Kind::Slow, t, d});
  atoms.push_back({Kind::Lost, t, 0});
  for (std::uint8_t s : bound.statuses) atoms.push_back({Kind::Refused, t, s});
  for (unsigned c : bound.copyDelays) atoms.push_back({Kind::Copy, t, c});
  for (unsigned u : bound.unaskedDelays) atoms.push_back({Kind::Unasked, t, u});
  return atoms;
}

// Says whether next can join the faults already chosen. Only faults on the same transmission can
// clash: two of one kind, since ConfigOf keeps one value per kind and transmission, or Slow with
// Lost, since both settle the fate of the same reply. A refusal that is also slow and doubled is
// allowed.
bool Compatible(const std::vector<Fault>& faults, const Fault& next) {
  for (const Fault& f : faults) {
    if (f.transmission != next.transmission) continue;
    const auto reply = [](Kind k) { return k == Kind::Slow || k == Kind::Lost; };
    if (f.kind == next.kind || (reply(f.kind) && reply(next.kind))) return false;
    if ((f.kind == Kind::Lost && next.kind == Kind::Copy) ||
        (f.kind == Kind::Copy && next.kind == Kind::Lost)) {
      return false;  // a reply that never comes has no copy
    }
  }
  return true;
}

// Refusal values start as bytes, so the text is four characters, such as 0x20, and fits with its
// terminator.
std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The steps of the fault matrix as the output shows them: a transmission
// failed when the line after it shows the same percentage.
std::string Steps(const std::string& out, bool success) {
  static const std::string kStart = "\r                        \rTransferring.. ";
  // An accepted record moves the percentage on (every record here has bytes).
  struct Line {
    std::string shown;
    std::string after;
  };
  // One entry per progress line. The last entry runs to the end of the output, so its after also
  // holds whatever was printed once the transmissions were over.
  std::vector<Line> lines;
  for (std::size_t at = out.find(kStart); at != std::string::npos;) {
    const std::size_t next = out.find(kStart, at + 1);
    const std::size_t done = out.find("% done", at);
    const std::size_t end = next == std::string::npos ? out.size() : next;
    // The 6 is the length of "% done". If that text is missing, or first turns up in a later line,
    // done is not below end and both fields stay empty.
    lines.push_back({done < end ? out.substr(at + kStart.size() + 2, done - at - kStart.size() - 2) : "",
                     done < end ? out.substr(done + 6, end - done - 6) : ""});
    at = next;
  }
  static const std::map<std::string, std::string> kMessages = {
      {testsupport::texts::kCrcError, "kCrcError"},
      {testsupport::texts::kDamaged, "kDamaged"},
      {testsupport::texts::kVerifyError, "kVerifyError"},
      {testsupport::texts::kEraseError, "kEraseError"}};
  std::vector<std::pair<bool, std::string>> steps;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The last line has no successor to compare with, so the run's own result decides it. Lines
    // showing 0, 0, 50 in a successful run give a failure and then two acceptances.
    const bool accepted = i + 1 < lines.size() ? lines[i + 1].shown != lines[i].shown : success;
    const auto message = kMessages.find(lines[i].after);
    steps.emplace_back(accepted, accepted || message == kMessages.end() ? "" : message->second);
  }
  std::string text;
  for (std::size_t i = 0; i < steps.size();) {
    std::size_t j = i;
    while (j < steps.size() && steps[j] == steps[i]) ++j;
    // Equal neighbours fold into one step: three acceptances become Ok(3), a single one Ok(). A
    // step with a message always carries its count, as in Again(1, kCrcError).
    const unsigned times = static_cast<unsigned>(j - i);
    text += text.empty() ? "" : ", ";
    if (steps[i].first) {
      text += times == 1 ? "Ok()" : "Ok(" + std::to_string(times) + ")";
    } else if (steps[i].second.empty()) {
      text += times == 1 ? "Again()" : "Again(" + std::to_string(times) + ")";
    } else {
      text += "Again(" + std::to_string(times) + ", " + steps[i].second + ")";
    }
    i = j;
  }
  return "{" + text + "}";
}

std::string Describe(const std::vector<Fault>& faults) {
  std::string text;
  for (const Fault& f : faults) {
    text += text.empty() ? "" : ", ";
    const std::string t = std::to_string(f.transmission);
    switch (f.kind) {
      case Kind::Slow:
        text += "reply to " + t + " after " + std::to_string(f.value) + " ms";
        break;
      case Kind::Lost:
        text += "reply to " + t + " lost";
        break;
      case Kind::Refused:
        text += t + " refused " + Hex(f.value);
        break;
      case Kind::Copy:
        text += "reply to " + t + " doubled " + std::to_string(f.value) + " ms after";
        break;
      case Kind::Unasked:
        text += "an unasked acceptance " + std::to_string(f.value) + " ms after " + t;
        break;
    }
  }
  return text.empty() ? "no fault" : text;
}

// Check fills this by position, so a field added or moved here must be matched there. sizes points
// into the bound's kits, which must outlive the walk.
struct Walk {
  const Bound& bound;
  unsigned shard, shards;
  Tally tally;
  const std::vector<std::size_t>* sizes = nullptr;
  unsigned base = 0;
  std::set<std::string> seen;

  void Visit(std::vector<Fault>& faults, std::size_t firstT, std::size_t firstAtom) {
    // Every shard runs the faultless schedule, though only the first counts it: Descend needs its
    // transmission count to place the first fault.
    const Verdict v = Run(*sizes, base, faults);
    // The schedule without faults is the first shard's.
    if (faults.empty() && shard != 0) return Descend(faults, firstT, firstAtom, v);
    ++tally.schedules;
    const bool inside = InsideModel(faults, kShortWait);
    if (inside) ++tally.insideModel;
    (v.success ? tally.successes : tally.failures)++;
    if (!v.withinWaits) {
      ++tally.pastWaits;
      if (tally.firstCounterexample.empty()) {
        tally.firstCounterexample = "// ran past the protocol's waits\n" + MatrixRow(*sizes, base, faults, v);
      }
    }
    // Outside the model a false success is not counted, whereas a run past its waits is counted
    // either way.
    if (inside && !v.trueVerdict) {
      ++tally.falseSuccesses;
      if (tally.firstCounterexample.empty()) tally.firstCounterexample = MatrixRow(*sizes, base, faults, v);
      // The shape is the number of records, the first record's size and the kinds of fault,
      // without their moments. One row is kept per shape, up to 12, so variants that differ only
      // in delays do not crowd out other findings.
      std::string shape = std::to_string(sizes->size()) + "x" + std::to_string((*sizes)[0]);
      for (const Fault& f : faults) shape += "," + std::to_string(static_cast<int>(f.kind));
      if (seen.insert(shape).second && tally.shapes.size() < 12) {
        tally.shapes.push_back(MatrixRow(*sizes, base, faults, v));
      }
    }
    Descend(faults, firstT, firstAtom, v);
  }

  // Adds faults only at or after the position given, so each set is reached in one order: a fault
  // on 1 and one on 2 is never tried again as 2 then 1. faults is shared by the whole recursion,
  // and each push is undone before the next atom.
  void Descend(std::vector<Fault>& faults, std::size_t firstT, std::size_t firstAtom, const Verdict& v) {
    if (faults.size() == bound.faults) return;
    // A fault on a transmission the run never made changes nothing.
    for (unsigned t = static_cast<unsigned>(firstT); t <= v.transmissions; ++t) {
      const std::vector<Fault> atoms = AtomsOf(bound, t);
      for (std::size_t a = t == firstT ? firstAtom : 0; a < atoms.size(); ++a) {
        // Only the first fault picks the shard; all that grows from it stays there. With 4 shards,
        // t = 1 and a = 5 give 1005 % 4, so shard 1.
        if (faults.empty() && (t * 1000 + a) % shards != shard) continue;
        if (!Compatible(faults, atoms[a])) continue;
        faults.push_back(atoms[a]);
        Visit(faults, t, a + 1);
        faults.pop_back();
      }
    }
  }
};

}  // namespace

// The delays crowd around the end of the short wait: 49, 50 and 51 are still within its 51 polls,
// 60 is past it.
Bound SmallBound() {
  Bound b;
  b.kits = {{20}, {20, 20}, {40}, {40, 40}};
  b.faults = 3;
  b.baseDelays = {2};
  b.delays = Joined(Grid(1, 12), {25, 49, 50, 51, 60});
  b.copyDelays = Grid(0, 6);
  b.unaskedDelays = Grid(0, 3);
  return b;
}

// One fault more than the small bound, paid for with a single refusal status and short delays: 8 +
// 1 + 1 + 4 + 2 = 16 atoms per transmission. No delay here outlasts the wait.
Bound MediumBound() {
  Bound b;
  b.kits = {{20, 20}, {20, 20, 20}};
  b.faults = 4;
  b.baseDelays = {2};
  b.delays = Grid(1, 8);
  b.copyDelays = Grid(0, 3);
  b.unaskedDelays = Grid(0, 1);
  b.statuses = {0x20};
  return b;
}

Bound FullBound() {
  Bound b;
  b.kits = {{20}, {20, 20}, {20, 20, 20}, {40}, {40, 40}, {40, 40, 40}};
  b.faults = 4;
  b.baseDelays = {2};
  b.delays = Joined(Grid(1, 8), {25, 50, 51, 60});
  b.copyDelays = Grid(0, 3);
  b.unaskedDelays = Grid(0, 2);
  return b;
}

bool InsideModel(const std::vector<Fault>& faults, unsigned waitPolls) {
  bool standIn = false, lost = false, pastWait = false;
  for (const Fault& f : faults) {
    standIn = standIn || f.kind == Kind::Copy || f.kind == Kind::Unasked;
    lost = lost || f.kind == Kind::Lost;
    pastWait = pastWait || (f.kind == Kind::Slow && f.value > waitPolls);
  }
  // A reply past its wait is taken by a later wait: it stands in as well.
  return !((standIn || pastWait) && (lost || (standIn && pastWait)));
}

device::Config ConfigOf(unsigned baseDelay, const std::vector<Fault>& faults) {
  device::Config c = inproc::DeviceConfig();
  c.replyDelayMs = baseDelay;
  for (const Fault& f : faults) {
    switch (f.kind) {
      case Kind::Slow:
        c.delayFor[f.transmission] = f.value;
        break;
      case Kind::Lost:
        c.dropReplyTo.insert(f.transmission);
        break;
      case Kind::Refused:
        c.statusForTransmission[f.transmission] = static_cast<std::uint8_t>(f.value);
        break;
      case Kind::Copy:
        c.copyAfter[f.transmission] = f.value;
        break;
      case Kind::Unasked:
        c.unaskedAt[f.transmission] = f.value;
        break;
    }
  }
  return c;
}

// Runs the real updater once on this schedule and judges it by what the device holds afterwards.
// trueVerdict is only worked out for a success; a failed run leaves it at its default.
Verdict Run(const std::vector<std::size_t>& sizes, unsigned baseDelay, const std::vector<Fault>& faults) {
  // One folder per kit: the updater only reads it.
  static std::map<std::vector<std::size_t>, std::unique_ptr<testsupport::TempFolder>> folders;
  auto& folder = folders[sizes];
  matrix::Scenario s;
  s.sizes = sizes;
  const std::vector<std::uint8_t> image = matrix::Image(s);
  if (!folder) {
    folder = std::make_unique<testsupport::TempFolder>();
    folder->Write("KORVANEL.kit", kit::ToKitText(image));
  }
  fake::Script script = inproc::OneOfEach();
  script.logSleeps = false;
  fake::Reset(script);
  device::SubstituteDevice device(ConfigOf(baseDelay, faults));
  // Past a generous cap the device goes, so a run that would not end does.
  const std::uint64_t cap = 4 * matrix::ProtocolBoundMs(s, 40 * sizes.size());
  // Set once the cap has cut a run off, which then counts as past its waits whatever the clock
  // shows.
  bool stopped = false;
  fake::SetPeer([&](const std::uint8_t* message, std::size_t length) {
    if (fake::Now() > cap) {
      stopped = true;
      device::Delivery gone;
      gone.refused = true;
      return gone;
    }
    return device.Receive(message, length);
  });
  fake::SetPendingOnStart(device.Start());
  const testsupport::RunResult run = inproc::RunUpdaterMain(folder->path());

  Verdict v;
  v.out = run.out;
  v.success = run.exitStatus == 0;
  v.transmissions = device.counters().transmissions;
  if (v.success) {
    // A true success needs a last word for every record, each of them 0x1A, as well as the whole
    // image accepted: two entries for the kit {20, 20}.
    bool lastWordsAccepted = device.LastWords().size() == sizes.size();
    for (const auto& [record, word] : device.LastWords())
      lastWordsAccepted = lastWordsAccepted && word == 0x1A;
    v.trueVerdict = device.AcceptedImage() == image && lastWordsAccepted;
  }
  // The limit is worked out from the progress lines this run printed, not from the generous cap
  // above.
  v.withinWaits = !stopped && fake::Now() <= matrix::ProtocolBoundMs(s, matrix::ProgressLines(run.out));
  return v;
}

// shard runs from 0 to shards - 1, and shards must not be 0, as Descend divides by it. The counts
// of all shards add up to the whole walk, but the first counterexample and the shapes are each
// shard's own.
Tally Check(const Bound& bound, unsigned shard, unsigned shards) {
  Walk walk{bound, shard, shards, {}, nullptr, 0, {}};
  for (const auto& sizes : bound.kits) {
    for (unsigned base : bound.baseDelays) {
      walk.sizes = &sizes;
      walk.base = base;
      std::vector<Fault> faults;
      walk.Visit(faults, 1, 0);
    }
  }
  return walk.tally;
}

// Builds the row from the same faults ConfigOf applies, so the two switches must change together.
// The ending written is OutOfStep whatever the run did; a success is noted in the row's leading
// comment.
std::string MatrixRow(const std::vector<std::size_t>& sizes, unsigned baseDelay,
                      const std::vector<Fault>& faults, const Verdict& verdict) {
  std::string device = "c.replyDelayMs = " + std::to_string(baseDelay) + ";";
  std::map<std::string, std::string> maps;
  for (const Fault& f : faults) {
    const std::string t = std::to_string(f.transmission);
    switch (f.kind) {
      case Kind::Slow:
        device += " c.delayFor[" + t + "] = " + std::to_string(f.value) + ";";
        break;
      case Kind::Lost:
        device += " c.dropReplyTo.insert(" + t + ");";
        break;
      case Kind::Refused:
        device += " c.statusForTransmission[" + t + "] = " + Hex(f.value) + ";";
        break;
      case Kind::Copy:
        device += " c.copyAfter[" + t + "] = " + std::to_string(f.value) + ";";
        break;
      case Kind::Unasked:
        device += " c.unaskedAt[" + t + "] = " + std::to_string(f.value) + ";";
        break;
    }
  }
  std::string kit;
  for (std::size_t size : sizes) kit += (kit.empty() ? "" : ", ") + std::to_string(size);
  return "      // " + Describe(faults) + (verdict.success ? " (ended in success)" : "") +
         "\n      Sized(Make(\"Timing\", \"Checker\", [](Config& c) { " + device + " },\n           " +
         Steps(verdict.out, verdict.success) + ", Ending::OutOfStep),\n            {" + kit + "}),\n";
}

}  // namespace checker
