// Updates with faults that can put a reply in another's place: copies of
// replies coming late, replies past their wait or slow within it,
// acceptances no one asked for, another program's System Exclusive, and refusals, over kits of
// one-chunk records and of 256-byte records. A run may end in a failure; it
// must never end in success unless the device holds the kit exactly, its
// last word on every record an acceptance.
// Some runs also meet what the MIDI system tells at a moment of its own:
// another program connected to the updater's input, sending a finish, an
// acceptance or a refusal from then on, or the module going and coming back
// under its names having forgotten the update. Once told, the run must end
// with the notice's own words.
//   KORVANEL_VERDICT_SOAK_UPDATES  updates (default 400)
//   KORVANEL_VERDICT_SOAK_SEED     the first update's seed (default 1)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_midi.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "support/in_process.h"
#include "support/update_outcome.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace testsupport::texts;

unsigned Setting(const char* name, unsigned otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::strtoul(value, nullptr, 10))
                                            : otherwise;
}

// Each transmission (from 1) in the set with the chance of one in `oneIn`.
std::set<unsigned> Sprinkled(std::mt19937& random, unsigned transmissions, unsigned oneIn) {
  std::set<unsigned> numbers;
  for (unsigned t = 1; t <= transmissions; ++t) {
    if (random() % oneIn == 0) numbers.insert(t);
  }
  return numbers;
}

// What the MIDI system tells during the run, from a moment of its own.
struct Notice {
  MidiRunNotice kind = MidiRunNotice::None;
  unsigned atMs = 0;
  // OtherSender: the other program's reply (a status), again every everyMs,
  // reaching the input with the notice.
  std::uint8_t status = 0;
  unsigned everyMs = 0;
  // ModuleGone: the module is away for awayMs, what is sent meanwhile lost,
  // and comes back knowing nothing of the update; the system tells of it
  // toldAfterMs after it went, no later than its return (the module's new
  // ports can be connected to only after the old ones are gone).
  unsigned awayMs = 0;
  unsigned toldAfterMs = 0;
};

struct Soaked {
  std::vector<std::size_t> sizes;
  device::Config device;
  bool oneChunk = false;
  Notice notice;
};

constexpr char kIntruder[] = "korvanel-soak-other";

Soaked Make(unsigned seed) {
  std::mt19937 random(seed);
  Soaked u;
  u.oneChunk = seed % 2 == 1;
  // One-chunk records of 5 to 23 bytes (records of 4 bytes are all alike,
  // which the device would take for one record sent again), or 256 bytes.
  const std::size_t records = u.oneChunk ? 600 : 60;
  for (std::size_t r = 0; r < records; ++r) u.sizes.push_back(u.oneChunk ? 5 + random() % 19 : 256);

  device::Config& c = u.device = inproc::DeviceConfig();
  const auto transmissions = static_cast<unsigned>(records * 11 / 10);
  // Each kind of fault at a density of its own, from none to a few in a
  // hundred, so that runs reach their end with faults on the way.
  const auto density = [&]() -> unsigned {
    return random() % 3 == 0 ? 0 : 30 + static_cast<unsigned>(random() % 1500);
  };
  const auto sprinkled = [&](unsigned oneIn) {
    return oneIn == 0 ? std::set<unsigned>{} : Sprinkled(random, transmissions, oneIn);
  };
  c.replyDelayMs = 1 + static_cast<unsigned>(random() % (random() % 4 == 0 ? 12 : 3));
  c.doubleReplyTo = sprinkled(density());
  c.doubleDelayMs = 1 + static_cast<unsigned>(random() % 40);
  c.lateReplyTo = sprinkled(density());
  c.lateDelayMs = 60 + static_cast<unsigned>(random() % 240);
  c.unaskedAcceptanceBefore = sprinkled(density());
  if (random() % 2 == 0) c.foreignEveryMs = 50 + static_cast<unsigned>(random() % 950);
  static const std::uint8_t kStatuses[] = {0x20, 0x21, 0x22, 0x24, 0x25, 0x42};
  const unsigned refusals = density();
  for (std::size_t r = 1; refusals != 0 && r <= records; ++r) {
    if (random() % refusals == 0) {
      c.statusForRecord[static_cast<unsigned>(r)] = {kStatuses[random() % 6],
                                                     1 + static_cast<unsigned>(random() % 2)};
    }
  }
  // Drawn after the faults above, so that a seed keeps them: answers slower
  // than the device's usual one but within their wait (a refusal among
  // them is the slow refusal behind a stand-in), unasked acceptances a few
  // ms after a last chunk, and in half the updates every refusal of one
  // status, so that two records' refusals can arrive together and read alike.
  for (unsigned t : sprinkled(density())) c.delayFor[t] = 3 + static_cast<unsigned>(random() % 43);
  for (unsigned t : sprinkled(density())) c.unaskedAt[t] = static_cast<unsigned>(random() % 4);
  if (random() % 2 == 0) {
    for (auto& entry : c.statusForRecord) entry.second.status = 0x20;
  }
  // Drawn last, for the same reason: in one update in four another program
  // on the input, in one in four a module that reboots, at any moment from
  // the handshake on to a little past a prompt run's end.
  const unsigned chunks = u.oneChunk ? 1 : 12;
  const auto runMs = static_cast<unsigned>(records * (chunks + c.replyDelayMs + 2));
  Notice& n = u.notice;
  switch (random() % 4) {
    case 0: {
      n.kind = MidiRunNotice::OtherSender;
      n.atMs = static_cast<unsigned>(random() % runMs);
      static const std::uint8_t kReplies[] = {0x77, 0x77, 0x1A, 0x20, 0x24};
      n.status = kReplies[random() % 5];
      n.everyMs = 1 + static_cast<unsigned>(random() % 500);
      break;
    }
    case 1:
      n.kind = MidiRunNotice::ModuleGone;
      n.atMs = static_cast<unsigned>(random() % runMs);
      n.awayMs = random() % 3 == 0 ? 0 : static_cast<unsigned>(random() % 300);
      n.toldAfterMs = static_cast<unsigned>(random() % (n.awayMs + 1));
      break;
    default:
      break;
  }
  return u;
}

// What a run leaves: the updater's output, and what the module holds.
struct Soak : inproc::Outcome {
  // The module before it rebooted, when it did: the kit whole there, its
  // last word on every record an acceptance, the verdict is borne out.
  bool wholeBeforeReboot = false;
};

bool HoldsTheKit(const Bytes& image, const Bytes& held, const std::map<unsigned, std::uint8_t>& lastWords,
                 std::size_t records) {
  bool accepted = lastWords.size() == records;
  for (const auto& [record, word] : lastWords) accepted = accepted && word == 0x1A;
  return held == image && accepted;
}

// The whole run in-process, as inproc::Update runs it, with the notice's
// other program or the module's reboot on the virtual clock.
Soak RunSoaked(const Soaked& u, const Bytes& image) {
  testsupport::TempFolder folder;
  folder.Write("KORVANEL.kit", kit::ToKitText(image));
  fake::Script script = inproc::OneOfEach();
  script.logSleeps = false;
  const Notice& n = u.notice;
  if (n.kind != MidiRunNotice::None) {
    script.notice = n.kind;
    script.noticeNames = kIntruder;
    script.noticeAtMs = n.atMs + n.toldAfterMs;
  }
  fake::Reset(script);
  device::SubstituteDevice before(u.device);
  // Back from its reboot: a prompt module that takes whatever comes as the
  // start of an update.
  device::Config fresh = inproc::DeviceConfig();
  fresh.replyDelayMs = u.device.replyDelayMs;
  device::SubstituteDevice after(fresh);
  const bool reboots = n.kind == MidiRunNotice::ModuleGone;
  fake::SetPeer([&](const std::uint8_t* message, std::size_t length) {
    const std::uint64_t now = fake::Now();
    if (!reboots || now < n.atMs) {
      device::Delivery delivery = before.Receive(message, length);
      // What it would have said after it went is never said.
      if (reboots) {
        std::erase_if(delivery.replies, [&](const device::Reply& r) { return now + r.delayMs >= n.atMs; });
      }
      return delivery;
    }
    if (now < std::uint64_t{n.atMs} + n.awayMs) return device::Delivery{};
    return after.Receive(message, length);
  });
  fake::SetPendingOnStart(before.Start());
  const unsigned foreignEvery = u.device.foreignEveryMs;
  auto nextForeign = std::make_shared<std::uint64_t>(foreignEvery);
  auto nextOther = std::make_shared<std::uint64_t>(n.atMs);
  const bool other = n.kind == MidiRunNotice::OtherSender;
  fake::SetCallHook([=](const std::string&) {
    while (foreignEvery != 0 && fake::Now() >= *nextForeign) {
      fake::Schedule(device::ForeignMessage(), 0);
      *nextForeign += foreignEvery;
    }
    while (other && fake::Now() >= *nextOther) {
      fake::Schedule({0xF0, n.status, 0xF7}, 0);
      *nextOther += n.everyMs;
    }
  });
  Soak o;
  static_cast<testsupport::RunResult&>(o) = inproc::RunUpdaterMain(folder.path());
  const bool rebooted = reboots && fake::Now() >= n.atMs;
  const device::SubstituteDevice& now = rebooted ? after : before;
  o.accepted = now.AcceptedImage();
  o.counters = now.counters();
  o.lastWords = now.LastWords();
  o.wholeBeforeReboot =
      rebooted && HoldsTheKit(image, before.AcceptedImage(), before.LastWords(), u.sizes.size());
  EXPECT_EQ(fake::PauseCount(), 1u) << "every run ends with the pause";
  return o;
}

// The words a notice ends the run with, after the progress line or the
// lines naming the ports.
std::string NoticeEnding(MidiRunNotice kind) {
  if (kind == MidiRunNotice::ModuleGone) return kOutMissing.substr(1);
  return std::string("Error: Another program sends to the updater's MIDI input: ") + kIntruder +
         ". Close it or undo its connection, then start the update again.\n\n";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Tally {
  unsigned updates = 0, successes = 0, outOfStep = 0, errorLimit = 0, noAnswer = 0, other = 0;
  // Runs with another program on the input or a reboot; of them, those the
  // system told of before the end (each ended with the notice's words), and
  // successes borne out by the module before its reboot.
  unsigned intruderRuns = 0, rebootRuns = 0, intruderEndings = 0, goneEndings = 0, wholeBeforeReboot = 0;
  std::uint64_t slowestEndAfterNoticeMs = 0;
  std::size_t records = 0, transmissions = 0, doubled = 0, late = 0, slow = 0, unasked = 0, refusals = 0,
              foreignRuns = 0;
  std::uint64_t virtualMs = 0;
};

TEST(VerdictSoak, NoFaultOfTheRepliesEndsInAFalseSuccess) {
  const unsigned updates = Setting("KORVANEL_VERDICT_SOAK_UPDATES", 400);
  const unsigned first = Setting("KORVANEL_VERDICT_SOAK_SEED", 1);
  Tally kinds[2];  // 256-byte records, one-chunk records
  std::vector<unsigned> falseSuccesses;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned seed = first; seed < first + updates; ++seed) {
    const Soaked u = Make(seed);
    const Bytes image = kit::MakeImage(u.sizes, seed);
    const Soak o = RunSoaked(u, image);

    Tally& t = kinds[u.oneChunk ? 1 : 0];
    ++t.updates;
    t.records += u.sizes.size();
    t.transmissions += matrix::ProgressLines(o.out);
    t.doubled += u.device.doubleReplyTo.size();
    t.late += u.device.lateReplyTo.size();
    t.unasked += u.device.unaskedAcceptanceBefore.size() + u.device.unaskedAt.size();
    t.slow += u.device.delayFor.size();
    for (const auto& entry : u.device.statusForRecord) t.refusals += entry.second.times;
    t.foreignRuns += u.device.foreignEveryMs != 0 ? 1 : 0;
    t.virtualMs += fake::Now();
    t.intruderRuns += u.notice.kind == MidiRunNotice::OtherSender ? 1 : 0;
    t.rebootRuns += u.notice.kind == MidiRunNotice::ModuleGone ? 1 : 0;

    const bool success = o.exitStatus == 0;
    EXPECT_EQ(success, EndsWith(o.out, kAllAccepted))
        << "seed " << seed << ": the exit status and the verdict differ";
    const std::int64_t toldAt = fake::NoticeToldAt();
    const std::uint64_t noticeAt = std::uint64_t{u.notice.atMs} + u.notice.toldAfterMs;
    // Every poll of every wait and look asks, so the run hears of it no
    // later than once the record's chunks have gone out.
    const std::uint64_t atOnce = (u.oneChunk ? 1 : 12) + 2;
    EXPECT_FALSE(u.notice.kind != MidiRunNotice::None && toldAt < 0 && fake::Now() > noticeAt + atOnce)
        << "seed " << seed << ": the run went on " << fake::Now() - noticeAt
        << " ms after the notice unaware";
    if (toldAt >= 0) {
      // Told: at once, and in the notice's own words, whatever came with it.
      const std::string ending = NoticeEnding(u.notice.kind);
      const bool named = EndsWith(o.out, ending) && o.out[o.out.size() - ending.size() - 1] == '\n';
      EXPECT_TRUE(named && o.exitStatus == 1)
          << "seed " << seed << ": told of the notice, but ended:\n"
          << matrix::Visible(matrix::WithoutProgress(o.out))
          << "\n  again: KORVANEL_VERDICT_SOAK_SEED=" << seed << " KORVANEL_VERDICT_SOAK_UPDATES=1";
      const std::uint64_t after = fake::Now() - noticeAt;
      EXPECT_LE(after, atOnce) << "seed " << seed << ": ms from the notice to the end";
      if (after > t.slowestEndAfterNoticeMs) t.slowestEndAfterNoticeMs = after;
      if (!named) {
        ++t.other;
      } else if (u.notice.kind == MidiRunNotice::OtherSender) {
        ++t.intruderEndings;
      } else {
        ++t.goneEndings;
      }
    } else if (success) {
      ++t.successes;
      // The device's own record, not the updater's story, decides.
      const bool whole = o.accepted == image;
      bool lastWordsAccepted = o.lastWords.size() == u.sizes.size();
      for (const auto& [record, word] : o.lastWords) lastWordsAccepted = lastWordsAccepted && word == 0x1A;
      if (o.wholeBeforeReboot) ++t.wholeBeforeReboot;
      if ((!whole || !lastWordsAccepted) && !o.wholeBeforeReboot) {
        falseSuccesses.push_back(seed);
        ADD_FAILURE() << "seed " << seed << ": success, but the device holds " << o.accepted.size() << " of "
                      << image.size() << " bytes" << (whole ? " (the kit's)" : "")
                      << (lastWordsAccepted ? "" : ", and its last word on a record is not an acceptance")
                      << "\n  device: " << testing::PrintToString(matrix::DeviceOptions(u.device))
                      << "\n  again: KORVANEL_VERDICT_SOAK_SEED=" << seed
                      << " KORVANEL_VERDICT_SOAK_UPDATES=1";
      }
    } else if (EndsWith(o.out, kOutOfStep)) {
      ++t.outOfStep;
    } else if (EndsWith(o.out, kErrorLimit)) {
      ++t.errorLimit;
    } else if (EndsWith(o.out, kNotResponding)) {
      ++t.noAnswer;
    } else {
      ++t.other;
      ADD_FAILURE() << "seed " << seed << ": an ending no fault here leads to:\n"
                    << matrix::Visible(matrix::WithoutProgress(o.out));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int k = 0; k < 2; ++k) {
    const Tally& t = kinds[k];
    std::printf(
        "verdict soak, %s records: %u updates, %zu records, %zu transmissions; injected %zu copies late, %zu "
        "replies past their wait, %zu slow within it, %zu unasked acceptances, %zu refusals, foreign System "
        "Exclusive in %zu runs, another program on the input in %u, a reboot in %u; "
        "ended: %u accepted whole (%u of them borne out before a reboot), %u out of step, %u error limit, %u "
        "not responding, %u named the other program, %u the module missing, %u other; the slowest end %llu "
        "ms "
        "after a notice; %.1f s of virtual time\n",
        k == 0 ? "256-byte" : "one-chunk", t.updates, t.records, t.transmissions, t.doubled, t.late, t.slow,
        t.unasked, t.refusals, t.foreignRuns, t.intruderRuns, t.rebootRuns, t.successes, t.wholeBeforeReboot,
        t.outOfStep, t.errorLimit, t.noAnswer, t.intruderEndings, t.goneEndings, t.other,
        static_cast<unsigned long long>(t.slowestEndAfterNoticeMs),
        static_cast<double>(t.virtualMs) / 1000.0);
  }
  std::printf("verdict soak: %zu false successes, %.1f s\n", falseSuccesses.size(), seconds);
  EXPECT_TRUE(falseSuccesses.empty());
}

}  // namespace
