#include "matrix/fault_matrix.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>

#include "kit/kit_builder.h"
#include "shared/model_config.h"

namespace matrix {
namespace {

using device::Config;

constexpr std::uint8_t kAccepted = 0x1A;
constexpr std::uint8_t kFinished = 0x77;

// Five records: the first, one in the middle ending on a short chunk, one of
// 4 bytes shown at 84 % (a wait of 50 polls), and the last at 85 % (200
// polls). Chunks: 1-6, 7-12, 13-17, 18, 19-21.
const std::vector<std::size_t> kKit = {120, 120, 96, 4, 60};
// For a server lost in the middle of a record: long records of full chunks.
const std::vector<std::size_t> kLongFirst = {4600, 460};
const std::vector<std::size_t> kLongMiddle(40, 460);
const std::vector<std::size_t> kLongLast = {460, 4600};
// Five records of three chunks, each below 85 % (a wait of 50 polls).
const std::vector<std::size_t> kFiveBelow85(5, 60);

std::set<unsigned> Range(unsigned from, unsigned to) {
  std::set<unsigned> numbers;
  for (unsigned n = from; n <= to; ++n) numbers.insert(n);
  return numbers;
}

Scenario Make(std::string group, std::string name, std::function<void(Config&)> device,
              std::vector<Step> transfer, Ending ending) {
  Scenario s;
  s.group = std::move(group);
  s.name = std::move(name);
  s.sizes = kKit;
  s.device = std::move(device);
  s.transfer = std::move(transfer);
  s.ending = ending;
  return s;
}

Scenario Sized(Scenario s, std::vector<std::size_t> sizes) {
  s.sizes = std::move(sizes);
  return s;
}

Scenario Kept(Scenario s, int kept) {
  s.kept = kept;
  return s;
}

// Delays near a wait: the progress lines through JACK depend on the machine.
Scenario Loose(Scenario s) {
  s.jackExact = false;
  return s;
}

Scenario InProcess(Scenario s, unsigned refuseSend) {
  s.runs = Runs::InProcessOnly;
  s.refuseSend = refuseSend;
  return s;
}

Scenario Requests(Scenario s, int requests) {
  s.requests = requests;
  return s;
}

Scenario Server(std::string group, std::string name, std::vector<std::size_t> sizes, ServerFault fault,
                std::size_t after, std::function<void(Config&)> device, Ending ending) {
  Scenario s = Make(std::move(group), std::move(name), std::move(device), {}, ending);
  s.sizes = std::move(sizes);
  s.runs = Runs::JackOnly;
  s.server = fault;
  s.serverFaultAfter = after;
  s.jackExact = false;
  return s;
}

void None(Config&) {}

Scenario Intruded(std::string group, std::string name, std::vector<std::size_t> sizes, Intrusion intrusion,
                  std::size_t after, std::function<void(Config&)> device, std::vector<Step> transfer,
                  Ending ending) {
  Scenario s = Make(std::move(group), std::move(name), std::move(device), std::move(transfer), ending);
  s.sizes = std::move(sizes);
  s.intrusion = intrusion;
  s.intrusionAfter = after;
  // Through JACK the notice comes a few records after the device's count.
  s.jackExact = s.transfer.empty();
  return s;
}

// One-chunk records, enough of them that the update is still going when the
// other program or the module's new client has been made.
const std::vector<std::size_t> kManyOneChunk(400, 20);

std::vector<Scenario> Table() {
  using device::HandshakeAnswer;
  const auto silent = [](Config& c) { c.handshake = HandshakeAnswer::Silent; };
  return {
      // The handshake: every answer it can have, the 19th request, and what
      // is owed from a request answered after its wait.
      Make("Handshake", "Silent", silent, {}, Ending::NoAnswer),
      Make(
          "Handshake", "Resetting", [](Config& c) { c.handshake = HandshakeAnswer::Resetting; }, {},
          Ending::Resetting),
      Make(
          "Handshake", "OtherModel", [](Config& c) { c.handshake = HandshakeAnswer::OtherModel; }, {},
          Ending::Mismatch),
      Make(
          "Handshake", "OneByteThenSilence",
          [](Config& c) {
            c.handshake = HandshakeAnswer::Silent;
            c.oneByteOnFirstRequest = true;
          },
          {}, Ending::NoAnswer),
      Make(
          "Handshake", "AnsweredAtTheNineteenthRequest", [](Config& c) { c.ignoreRequests = 18; }, {Ok(5)},
          Ending::AllAccepted),
      Make(
          "Handshake", "NothingBeforeATwentiethRequest", [](Config& c) { c.ignoreRequests = 19; }, {},
          Ending::NoAnswer),
      // The first answer comes after its wait and is taken by the second
      // request; the second's, owed, would come during the transfer.
      Make(
          "Handshake", "AnswerAfterItsWait",
          [](Config& c) {
            c.requestDelayMs = 150;
            c.replyDelayMs = 20;
          },
          {Ok(5)}, Ending::AllAccepted),
      // The same over forty records answered within a few polls: the second
      // request's answer, owed, comes among them and counts against none.
      Requests(Sized(Make(
                         "Handshake", "AnswerOwedAmongQuickRecords",
                         [](Config& c) {
                           c.requestDelayMs = 150;
                           c.replyDelayMs = 5;
                         },
                         {Ok(40)}, Ending::AllAccepted),
                     std::vector<std::size_t>(40, 30)),
               2),
      InProcess(Make("Handshake", "RequestRefusedBySystem", None, {}, Ending::RequestLost), 1),
      Server("Handshake", "ServerKilled", kKit, ServerFault::Killed, 1, silent, Ending::RequestLost),
      Server("Handshake", "ServerFrozen", kKit, ServerFault::Frozen, 1, silent, Ending::NoAnswer),
      // Told while the device has not answered: at once, with the
      // transfer's words; the finish is no answer, and the module back
      // from a reboot answering a later request starts no transfer.
      Intruded("Handshake", "AnotherProgramSendsAFinish", kKit, Intrusion::OtherProgramsFinish, 1, silent, {},
               Ending::OtherProgram),
      Intruded("Handshake", "ModuleRebootsUnderItsNames", kKit, Intrusion::ModuleReboots, 1, silent, {},
               Ending::ModuleGone),

      // The first record (transmission 1, chunks 1-6).
      Make(
          "FirstRecord", "ReplyDropped", [](Config& c) { c.dropReplyTo = {1}; }, {Again(), Ok(5)},
          Ending::AllAccepted),
      Make(
          "FirstRecord", "ReplyLate",
          [](Config& c) {
            c.lateReplyTo = {1};
            c.lateDelayMs = 120;
          },
          {Again(), Ok(5)}, Ending::AllAccepted),
      // The repeat's own reply lost: the acceptance it takes is the first
      // transmission's, come after its wait.
      Loose(Sized(Make(
                      "FirstRecord", "ReplyLateAndTheRepeatsLost",
                      [](Config& c) {
                        c.lateReplyTo = {1};
                        c.lateDelayMs = 60;
                        c.dropReplyTo = {2};
                      },
                      {Again(), Ok(3)}, Ending::AllAccepted),
                  {30, 40, 30})),
      Make(
          "FirstRecord", "ReplyDoubled", [](Config& c) { c.doubleReplyTo = {1}; }, {Ok(5)},
          Ending::AllAccepted),
      Make(
          "FirstRecord", "OneByteReply", [](Config& c) { c.oneByteReplyTo = {1}; }, {Again(), Ok(5)},
          Ending::AllAccepted),
      Make(
          "FirstRecord", "CrcError",
          [](Config& c) {
            c.statusForRecord[1] = {0x20, 1};
          },
          {Again(1, kCrcError), Ok(5)}, Ending::AllAccepted),
      Make(
          "FirstRecord", "Damaged",
          [](Config& c) {
            c.statusForRecord[1] = {0x21, 1};
          },
          {Again(1, kDamaged), Ok(5)}, Ending::AllAccepted),
      Make(
          "FirstRecord", "DamagedOtherCode",
          [](Config& c) {
            c.statusForRecord[1] = {0x22, 1};
          },
          {Again(1, kDamaged), Ok(5)}, Ending::AllAccepted),
      Make(
          "FirstRecord", "VerifyError",
          [](Config& c) {
            c.statusForRecord[1] = {0x24, 1};
          },
          {Again(1, kVerifyError), Ok(5)}, Ending::AllAccepted),
      Make(
          "FirstRecord", "EraseError",
          [](Config& c) {
            c.statusForRecord[1] = {0x25, 1};
          },
          {Again(1, kEraseError), Ok(5)}, Ending::AllAccepted),
      Make(
          "FirstRecord", "StatusWithoutMeaning",
          [](Config& c) {
            c.statusForRecord[1] = {0x42, 1};
          },
          {Again(), Ok(5)}, Ending::AllAccepted),
      Kept(Make(
               "FirstRecord", "FinishedAtOnce", [](Config& c) { c.finishAtRecord = 1; }, {Again()},
               Ending::DeviceFinished),
           1),
      Make(
          "FirstRecord", "SilentFromIt", [](Config& c) { c.silentFromRecord = 1; }, {Again(20)},
          Ending::NoAnswer),
      Loose(Make(
          "FirstRecord", "DeviceVanishesAtAFullChunk", [](Config& c) { c.loseOutputAtChunk = 2; }, {Again()},
          Ending::OutputLost)),
      // Lost at the short last chunk: the same ending, at once.
      Loose(Make(
          "FirstRecord", "DeviceVanishesAtTheShortChunk", [](Config& c) { c.loseOutputAtChunk = 6; },
          {Again()}, Ending::OutputLost)),
      InProcess(Make("FirstRecord", "SendRefusedBySystem", None, {Again()}, Ending::OutputLost), 3),
      Server("FirstRecord", "ServerKilled", kLongFirst, ServerFault::Killed, 11, None, Ending::OutputLost),

      // A record in the middle (record 3, transmission 3, chunks 13-17).
      Make(
          "MiddleRecord", "ReplyDropped", [](Config& c) { c.dropReplyTo = {3}; }, {Ok(2), Again(), Ok(3)},
          Ending::AllAccepted),
      Make(
          "MiddleRecord", "ReplyLate",
          [](Config& c) {
            c.lateReplyTo = {3};
            c.lateDelayMs = 120;
          },
          {Ok(2), Again(), Ok(3)}, Ending::AllAccepted),
      Make(
          "MiddleRecord", "ReplyDoubled", [](Config& c) { c.doubleReplyTo = {3}; }, {Ok(5)},
          Ending::AllAccepted),
      Make(
          "MiddleRecord", "OneByteReply", [](Config& c) { c.oneByteReplyTo = {3}; }, {Ok(2), Again(), Ok(3)},
          Ending::AllAccepted),
      Make(
          "MiddleRecord", "DamagedTwice",
          [](Config& c) {
            c.statusForRecord[3] = {0x21, 2};
          },
          {Ok(2), Again(2, kDamaged), Ok(3)}, Ending::AllAccepted),
      Make(
          "MiddleRecord", "VerifyError",
          [](Config& c) {
            c.statusForRecord[3] = {0x24, 1};
          },
          {Ok(2), Again(1, kVerifyError), Ok(3)}, Ending::AllAccepted),
      Kept(Make(
               "MiddleRecord", "FinishedEarly", [](Config& c) { c.finishAtRecord = 3; }, {Ok(2), Again()},
               Ending::DeviceFinished),
           3),
      Make(
          "MiddleRecord", "SilentFromIt", [](Config& c) { c.silentFromRecord = 3; }, {Ok(2), Again(20)},
          Ending::NoAnswer),
      Loose(Make(
          "MiddleRecord", "DeviceVanishes", [](Config& c) { c.loseOutputAtChunk = 14; }, {Ok(2), Again()},
          Ending::OutputLost)),
      Server("MiddleRecord", "ServerKilled", kLongMiddle, ServerFault::Killed, 71, None, Ending::OutputLost),
      // Another program's F0 77 would end the run as finished with most of
      // the kit missing; a module back from a reboot would take the rest of
      // the records as a new update. Told after record 10 has gone out.
      Intruded("MiddleRecord", "AnotherProgramSendsAFinish", kManyOneChunk, Intrusion::OtherProgramsFinish,
               11, None, {Ok(9), Again()}, Ending::OtherProgram),
      Intruded("MiddleRecord", "ModuleRebootsUnderItsNames", kManyOneChunk, Intrusion::ModuleReboots, 11,
               None, {Ok(9), Again()}, Ending::ModuleGone),
      // Frozen: what is sent fills the output's ring, and a chunk finds no room.
      Server("MiddleRecord", "ServerFrozen", kLongMiddle, ServerFault::Frozen, 71, None, Ending::OutputLost),

      // The last record (record 5 at 85 %: transmission 5, chunks 19-21, a
      // wait of 200 polls).
      Make(
          "LastRecord", "ReplyDropped", [](Config& c) { c.dropReplyTo = {5}; }, {Ok(4), Again(), Ok(1)},
          Ending::AllAccepted),
      Make(
          "LastRecord", "ReplyLate",
          [](Config& c) {
            c.lateReplyTo = {5};
            c.lateDelayMs = 320;
          },
          {Ok(4), Again(), Ok(1)}, Ending::AllAccepted),
      Make(
          "LastRecord", "ReplyDoubled", [](Config& c) { c.doubleReplyTo = {5}; }, {Ok(5)},
          Ending::AllAccepted),
      Make(
          "LastRecord", "OneByteReply", [](Config& c) { c.oneByteReplyTo = {5}; }, {Ok(4), Again(), Ok(1)},
          Ending::AllAccepted),
      Make(
          "LastRecord", "DamagedOtherCode",
          [](Config& c) {
            c.statusForRecord[5] = {0x22, 1};
          },
          {Ok(4), Again(1, kDamaged), Ok(1)}, Ending::AllAccepted),
      Make(
          "LastRecord", "EraseError",
          [](Config& c) {
            c.statusForRecord[5] = {0x25, 1};
          },
          {Ok(4), Again(1, kEraseError), Ok(1)}, Ending::AllAccepted),
      // The handshake's reset code means nothing during the transfer.
      Make(
          "LastRecord", "ResetCodeWithoutMeaning",
          [](Config& c) {
            c.statusForRecord[5] = {0x15, 1};
          },
          {Ok(4), Again(), Ok(1)}, Ending::AllAccepted),
      Kept(Make(
               "LastRecord", "Finished", [](Config& c) { c.finishAtRecord = 5; }, {Ok(4), Again()},
               Ending::DeviceFinished),
           5),
      Make(
          "LastRecord", "SilentFromIt", [](Config& c) { c.silentFromRecord = 5; }, {Ok(4), Again(20)},
          Ending::NoAnswer),
      Loose(Make(
          "LastRecord", "DeviceVanishesAtTheShortChunk", [](Config& c) { c.loseOutputAtChunk = 21; },
          {Ok(4), Again()}, Ending::OutputLost)),
      Server("LastRecord", "ServerKilled", kLongLast, ServerFault::Killed, 71, None, Ending::OutputLost),

      // The 85 % boundary: one delay, past the short wait at 84 % and within
      // the long one at 85 %.
      Make(
          "Boundary", "LateAt84",
          [](Config& c) {
            c.lateReplyTo = {4};
            c.lateDelayMs = 120;
          },
          {Ok(3), Again(), Ok(2)}, Ending::AllAccepted),
      // 254 of 300 bytes sent is shown as 84 %, cut and not rounded: the
      // wait is still the short one.
      Sized(Make(
                "Boundary", "LateAt84Point7",
                [](Config& c) {
                  c.lateReplyTo = {2};
                  c.lateDelayMs = 100;
                },
                {Ok(), Again(), Ok()}, Ending::AllAccepted),
            {254, 46}),
      Make(
          "Boundary", "LateAt85",
          [](Config& c) {
            c.lateReplyTo = {5};
            c.lateDelayMs = 120;
          },
          {Ok(5)}, Ending::AllAccepted),
      // Every record below 85 % is answered during its repeat; the last at once.
      Make(
          "Boundary", "EveryReplyAfter80ms",
          [](Config& c) {
            c.replyDelayMs = 80;
            c.requestDelayMs = 5;
          },
          {Again(), Ok(), Again(), Ok(), Again(), Ok(), Again(), Ok(), Ok()}, Ending::AllAccepted),
      Make(
          "Boundary", "SilentAt84", [](Config& c) { c.silentFromRecord = 4; }, {Ok(3), Again(20)},
          Ending::NoAnswer),

      // The 19th and 20th attempt of a record.
      Make(
          "Attempts", "AcceptedAtTheTwentieth",
          [](Config& c) {
            c.statusForRecord[3] = {0x20, 19};
          },
          {Ok(2), Again(19, kCrcError), Ok(3)}, Ending::AllAccepted),
      // The 20th failure prints only the limit's message.
      Make(
          "Attempts", "RefusedTwentyTimes",
          [](Config& c) {
            c.statusForRecord[3] = {0x24, 20};
          },
          {Ok(2), Again(19, kVerifyError), Again()}, Ending::ErrorLimit),
      Make(
          "Attempts", "SilenceAtTheTwentieth",
          [](Config& c) {
            c.statusForRecord[3] = {0x25, 19};
            c.dropReplyTo = {22};
          },
          {Ok(2), Again(19, kEraseError), Again()}, Ending::NoAnswer),
      Make(
          "Attempts", "FinishedAtTheTwentieth",
          [](Config& c) {
            c.statusForRecord[3] = {0x21, 19};
            c.statusForTransmission[22] = 0x77;
          },
          {Ok(2), Again(19, kDamaged), Again()}, Ending::ErrorLimit),
      // 0x77 in place of an acceptance: the device holds only what it took before.
      Kept(Make(
               "Attempts", "FinishedAtTheNineteenth",
               [](Config& c) {
                 c.statusForRecord[3] = {0x42, 18};
                 c.statusForTransmission[21] = 0x77;
               },
               {Ok(2), Again(18), Again()}, Ending::DeviceFinished),
           2),
      Make(
          "Attempts", "NineteenRepliesLostThenAccepted", [](Config& c) { c.dropReplyTo = Range(1, 19); },
          {Again(19), Ok(5)}, Ending::AllAccepted),
      Make(
          "Attempts", "TwentyOneByteReplies", [](Config& c) { c.oneByteReplyTo = Range(1, 20); }, {Again(20)},
          Ending::NoAnswer),
      Make(
          "Attempts", "TheNextRecordCountsAfresh",
          [](Config& c) {
            c.statusForRecord[1] = {0x20, 19};
            c.statusForRecord[2] = {0x20, 19};
          },
          {Again(19, kCrcError), Ok(), Again(19, kCrcError), Ok(4)}, Ending::AllAccepted),

      // The timing rules of a trusted verdict: a reply owed after its wait ran
      // out is waited for before the next record, and a refusal in it stands.
      Make(
          "Timing", "LateRefusalOverridesTheRepeatsAcceptance",
          [](Config& c) {
            c.lateReplyTo = {3};
            c.lateDelayMs = 120;
            c.statusForTransmission[3] = 0x20;
          },
          {Ok(2), Again(), Again(1, kCrcError), Ok(3)}, Ending::AllAccepted),
      // Record 2's late acceptance would land in the wait of record 3, whose
      // own refusal comes late as well.
      Make(
          "Timing", "LateAcceptanceNeverAnswersTheNextRecord",
          [](Config& c) {
            c.lateReplyTo = {2, 4};
            c.lateDelayMs = 120;
            c.statusForRecord[3] = {0x20, 1};
          },
          {Ok(), Again(), Ok(), Again(), Again(1, kCrcError), Ok(3)}, Ending::AllAccepted),
      Loose(Make(
          "Timing", "EveryReplyLateAndAMiddleRefusal",
          [](Config& c) {
            c.replyDelayMs = 80;
            c.requestDelayMs = 5;
            c.statusForRecord[3] = {0x20, 1};
          },
          {Again(), Ok(), Again(), Ok(), Again(), Again(1, kCrcError), Ok(), Again(), Ok(), Ok()},
          Ending::AllAccepted)),
      Loose(Make(
          "Timing", "LostRepliesAmongLateOnes",
          [](Config& c) {
            c.replyDelayMs = 80;
            c.requestDelayMs = 5;
            c.dropReplyTo = {1, 4};
          },
          {Again(2), Ok(), Again(2), Ok(), Again(), Ok(), Again(), Ok(), Ok()}, Ending::AllAccepted)),
      Make(
          "Timing", "LateReplyDoubled",
          [](Config& c) {
            c.lateReplyTo = {2};
            c.doubleReplyTo = {2};
            c.lateDelayMs = 120;
          },
          {Ok(), Again(), Ok(4)}, Ending::AllAccepted),
      // A copy of record 1's acceptance comes after record 2 has gone out and
      // is taken for its answer; record 2's refusal then comes while record 3
      // (40 chunks) goes out, where no wait asked for it: the run stops before
      // record 3 is whole, and the device holds record 1 alone. Each moment
      // lies 4 ms or more from the next, for the server's latency.
      Sized(Kept(Make(
                     "Timing", "ACopyOfAnAcceptanceThenARefusal",
                     [](Config& c) {
                       c.replyDelayMs = 10;
                       c.doubleReplyTo = {1};
                       c.doubleDelayMs = 10;
                       c.statusForRecord[2] = {0x20, 1};
                     },
                     {Ok(2), Again()}, Ending::OutOfStep),
                 1),
            {120, 120, 920, 60}),
      // The same one record on: the copy is taken for record 3, and record
      // 3's refusal would be taken for record 4 (one chunk, nothing comes
      // while it goes out). The look before record 4 lasts until the device
      // has answered record 3, so the refusal is found unasked there, and
      // the device holds records 1 and 2 alone.
      // In-process: through a server the moments lie too close.
      InProcess(Kept(Make(
                         "Timing", "ARefusalTakenForTheNextRecord",
                         [](Config& c) {
                           c.replyDelayMs = 5;
                           c.doubleReplyTo = {2};
                           c.doubleDelayMs = 8;
                           c.statusForRecord[3] = {0x20, 1};
                         },
                         {Ok(3), Again()}, Ending::OutOfStep),
                     2),
                0),
      // The copy comes while record 3 goes out: set aside, nothing moves.
      Make(
          "Timing", "ACopyOfAnAcceptanceWhileTheNextRecordGoesOut",
          [](Config& c) {
            c.doubleReplyTo = {2};
            c.doubleDelayMs = 2;
          },
          {Ok(5)}, Ending::AllAccepted),
      // Records of one chunk give no time for a look while they go out. A
      // copy of record 1's acceptance is taken for record 2, which the
      // device refuses; that refusal comes while the updater waits to send
      // record 3, for as long as the device has taken to answer.
      Sized(Kept(Make(
                     "Timing", "OneChunkRecordsACopyOfAnAcceptanceThenARefusal",
                     [](Config& c) {
                       c.replyDelayMs = 20;
                       c.doubleReplyTo = {1};
                       c.doubleDelayMs = 10;
                       c.statusForRecord[2] = {0x20, 1};
                     },
                     {Ok(2), Again()}, Ending::OutOfStep),
                 1),
            {20, 20, 20, 20, 20}),
      Sized(Kept(Make(
                     "Timing", "OneChunkRecordsAnUnaskedAcceptanceBeforeARefusal",
                     [](Config& c) {
                       c.replyDelayMs = 10;
                       c.unaskedAcceptanceBefore = {2};
                       c.statusForRecord[2] = {0x20, 1};
                     },
                     {Ok(2), Again()}, Ending::OutOfStep),
                 1),
            {20, 20, 20, 20, 20}),
      // The last record: nothing follows it, so the updater looks once more
      // before its verdict.
      Kept(Make(
               "Timing", "AnUnaskedAcceptanceBeforeTheLastRecordsRefusal",
               [](Config& c) {
                 c.replyDelayMs = 10;
                 c.unaskedAcceptanceBefore = {5};
                 c.statusForRecord[5] = {0x20, 1};
               },
               {Ok(5)}, Ending::OutOfStep),
           4),
      // Found by the schedule checker on the code before the look before the
      // verdict lasted the record's whole wait: an unasked acceptance taken
      // for the last record, its own refusal 4 ms later; one chunk and 260
      // bytes.
      Sized(Kept(Make(
                     "Timing", "AStandInThenTheLastRecordsSlowRefusal",
                     [](Config& c) {
                       c.replyDelayMs = 2;
                       c.delayFor[1] = 4;
                       c.statusForTransmission[1] = 0x20;
                       c.unaskedAt[1] = 0;
                     },
                     {Ok()}, Ending::OutOfStep),
                 -1),
            {20}),
      Sized(Kept(Make(
                     "Timing", "AStandInThenTheLastRecordsSlowRefusal260",
                     [](Config& c) {
                       c.replyDelayMs = 2;
                       c.delayFor[1] = 10;
                       c.statusForTransmission[1] = 0x24;
                       c.unaskedAt[1] = 0;
                     },
                     {Ok()}, Ending::OutOfStep),
                 -1),
            {260}),
      // The same with two records: record 1's refusal comes after record
      // 2's answer, and the look before the verdict hears it.
      Loose(Sized(Kept(Make(
                           "Timing", "AStandInThenARefusalAfterTheNextRecordsAnswer",
                           [](Config& c) {
                             c.replyDelayMs = 2;
                             c.delayFor[1] = 5;
                             c.statusForTransmission[1] = 0x20;
                             c.unaskedAt[1] = 0;
                             c.delayFor[2] = 1;
                           },
                           {Ok(), Again()}, Ending::OutOfStep),
                       -1),
                  {20, 20})),
      // An unasked acceptance and record 1's slow refusal reach the input in
      // one poll, the refusal last: the acceptance it overwrote is a word
      // lost, and the refusal may not be record 2's.
      Loose(Sized(Kept(Make(
                           "Timing", "ARefusalOverwritesAnAcceptance",
                           [](Config& c) {
                             c.replyDelayMs = 2;
                             c.unaskedAcceptanceBefore = {1};
                             c.unaskedAt[1] = 5;
                             c.delayFor[1] = 5;
                             c.statusForTransmission[1] = 0x20;
                             c.delayFor[2] = 5;
                           },
                           {Ok(), Again()}, Ending::OutOfStep),
                       -1),
                  {20, 20})),
      // Record 1's slow refusal lands with record 2's refusal of the same
      // status while record 1's wait is still open: not read as one copy.
      // In-process: through a server the two land in one cycle only now and
      // then, and otherwise the run stops after record 2's repeat.
      InProcess(Sized(Kept(Make(
                               "Timing", "TwoRecordsRefusalsTogether",
                               [](Config& c) {
                                 c.replyDelayMs = 2;
                                 c.delayFor[1] = 3;
                                 c.statusForTransmission[1] = 0x20;
                                 c.unaskedAt[1] = 0;
                                 c.statusForTransmission[2] = 0x20;
                               },
                               {Ok(), Again()}, Ending::OutOfStep),
                           -1),
                      {20, 20}),
                0),
      // Record 2's first late answer is taken by its third transmission; the
      // answers owed to the first two are both waited for.
      Make(
          "Timing", "TwoRepliesOwedAtTheAcceptance",
          [](Config& c) {
            c.lateReplyTo = {2, 3, 4};
            c.lateDelayMs = 135;
          },
          {Ok(), Again(2), Ok(4)}, Ending::AllAccepted),
      // Every reply past the wait of 50 polls, the last record's as well: its
      // repeat's answer is waited for before the verdict.
      Loose(Sized(Make(
                      "Timing", "EveryReplyLateUpToTheLastRecord",
                      [](Config& c) {
                        c.replyDelayMs = 70;
                        c.statusForRecord[3] = {0x20, 1};
                      },
                      {Again(), Ok(), Again(), Ok(), Again(), Again(1, kCrcError), Ok(), Again(), Ok(),
                       Again(), Ok()},
                      Ending::AllAccepted),
                  kFiveBelow85)),
      // Records of 1,000 bytes and more answered after 150 ms: a reply may
      // miss two waits and land in the third transmission's.
      Loose(Sized(Make(
                      "Timing", "RepliesThatMissTwoWaits",
                      [](Config& c) {
                        c.replyDelayMs = 150;
                        c.statusForRecord[3] = {0x20, 1};
                      },
                      {Again(2), Ok(), Again(), Ok(), Again(2), Again(1, kCrcError), Ok(), Again(), Ok(),
                       Again(2), Ok()},
                      Ending::AllAccepted),
                  {1000, 1200, 1000, 1500, 1000})),
      // Record 2's first acceptance comes late and is taken by its repeat's
      // wait; the repeat's own answer is still owed when record 3, refused at
      // first, goes out.
      Loose(Sized(Make(
                      "Timing", "AcceptanceOwedWhenTheNextRecordIsRefused",
                      [](Config& c) {
                        c.lateDelayMs = 70;
                        c.lateReplyTo = {2, 3, 4};
                        c.statusForRecord[3] = {0x20, 1};
                      },
                      {Ok(), Again(), Ok(), Again(), Again(1, kCrcError), Ok(3)}, Ending::AllAccepted),
                  kFiveBelow85)),
      // The late acceptance is followed by a refusal of the repeat: that
      // refusal is the device's last word, so the record goes again.
      Loose(Sized(Make(
                      "Timing", "LateAcceptanceThenARefusalOfTheRepeat",
                      [](Config& c) {
                        c.lateDelayMs = 70;
                        c.lateReplyTo = {2, 3};
                        c.statusForTransmission[3] = 0x20;
                      },
                      {Ok(), Again(), Again(1, kCrcError), Ok(4)}, Ending::AllAccepted),
                  kFiveBelow85)),
      // Replies lost for good cost a quiet wait, never a later record: two in
      // a row, and one at the record after.
      Loose(Sized(Make(
                      "Timing", "RepliesLostForGoodAmongLateOnes",
                      [](Config& c) {
                        c.replyDelayMs = 70;
                        c.dropReplyTo = {1, 4, 5};
                      },
                      {Again(2), Ok(), Again(3), Ok(), Again(), Ok(), Again(), Ok(), Again(), Ok()},
                      Ending::AllAccepted),
                  kFiveBelow85)),
      // Each record answered late, then every repeat of it refused: the
      // acceptance never stands, and the record ends at the error limit
      // instead of going out without end.
      // In-process: which of the first failures print a refusal depends on
      // the moments.
      InProcess(Sized(Make(
                          "Timing", "RefusalsOfEveryRepeatAfterALateAcceptance",
                          [](Config& c) {
                            c.replyDelayMs = 70;
                            for (unsigned t = 2; t <= 60; ++t) c.statusForTransmission[t] = 0x20;
                          },
                          {Again(), Again(1, kCrcError), Again(), Again(16, kCrcError), Again()},
                          Ending::ErrorLimit),
                      {60, 60}),
                0),
  };
}

std::string EndingText(Ending ending) {
  switch (ending) {
    case Ending::AllAccepted:
      return kAllAccepted;
    case Ending::DeviceFinished:
      return kDeviceFinished;
    case Ending::ErrorLimit:
      return kErrorLimit;
    case Ending::NoAnswer:
      return kNotResponding;
    case Ending::OutputLost:
      return kOutMissing;
    case Ending::RequestLost:
      return kRequestLost;
    case Ending::Resetting:
      return kResetting;
    case Ending::Mismatch:
      return kMismatch;
    case Ending::OutOfStep:
      return kOutOfStep;
    case Ending::ModuleGone:
      return kOutMissing;
    case Ending::OtherProgram:
      return "\nError: Another program sends to the updater's MIDI input: " + kOtherProgram +
             ". Close it or undo its connection, then start the update again.\n\n";
  }
  return "";
}

std::string Join(const std::set<unsigned>& numbers) {
  std::string text;
  for (unsigned n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

std::string HexByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

const char* const kProgressStart = "\r                        \rTransferring.. ";

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> table = Table();
  return table;
}

std::vector<Scenario> Group(const std::string& group, Runs runs) {
  std::vector<Scenario> chosen;
  for (const Scenario& s : Scenarios()) {
    if (s.group != group || (s.runs != Runs::Both && s.runs != runs)) continue;
    // Neither the other program nor the module's reboot is told by WinMM.
    if (s.intrusion != Intrusion::None && runs == Runs::Both) continue;
    chosen.push_back(s);
  }
  return chosen;
}

std::vector<std::uint8_t> Image(const Scenario& s) { return kit::MakeImage(s.sizes, 17); }

device::Config DeviceConfig(const Scenario& s) {
  Config config;
  config.modelCode = kModelCode;
  config.updateRequest.assign(kUpdateRequest, kUpdateRequest + sizeof kUpdateRequest);
  if (s.device) s.device(config);
  return config;
}

std::vector<std::string> DeviceOptions(const device::Config& c) {
  const Config plain;
  std::vector<std::string> options;
  const auto number = [&](const char* option, unsigned value, unsigned usual) {
    if (value != usual) options.push_back(std::string(option) + "=" + std::to_string(value));
  };
  const auto numbers = [&](const char* option, const std::set<unsigned>& values) {
    if (!values.empty()) options.push_back(std::string(option) + "=" + Join(values));
  };
  switch (c.handshake) {
    case device::HandshakeAnswer::ModelCode:
      break;
    case device::HandshakeAnswer::Resetting:
      options.push_back("--handshake=reset");
      break;
    case device::HandshakeAnswer::OtherModel:
      options.push_back("--handshake=other");
      break;
    case device::HandshakeAnswer::Silent:
      options.push_back("--handshake=silent");
      break;
  }
  if (c.otherModelCode != plain.otherModelCode)
    options.push_back("--other-model=" + HexByte(c.otherModelCode));
  number("--ignore-requests", c.ignoreRequests, plain.ignoreRequests);
  if (c.oneByteOnFirstRequest) options.push_back("--one-byte-first-request");
  if (c.replyBeforeRequest) options.push_back("--reply-before-request");
  number("--reply-delay", c.replyDelayMs, plain.replyDelayMs);
  number("--request-delay", c.requestDelayMs, plain.requestDelayMs);
  number("--late-delay", c.lateDelayMs, plain.lateDelayMs);
  number("--double-delay", c.doubleDelayMs, plain.doubleDelayMs);
  numbers("--drop", c.dropReplyTo);
  numbers("--late", c.lateReplyTo);
  numbers("--double", c.doubleReplyTo);
  numbers("--one-byte", c.oneByteReplyTo);
  std::string statuses;
  for (const auto& [transmission, status] : c.statusForTransmission) {
    statuses += (statuses.empty() ? "" : ",") + std::to_string(transmission) + ":" + HexByte(status);
  }
  if (!statuses.empty()) options.push_back("--status=" + statuses);
  std::string records;
  for (const auto& [record, fault] : c.statusForRecord) {
    records += (records.empty() ? "" : ",") + std::to_string(record) + ":" + HexByte(fault.status) + ":" +
               std::to_string(fault.times);
  }
  if (!records.empty()) options.push_back("--record-status=" + records);
  number("--silent-from", c.silentFromRecord, 0);
  number("--finish-at", c.finishAtRecord, 0);
  number("--lose-output-at", c.loseOutputAtChunk, 0);
  numbers("--unasked-before", c.unaskedAcceptanceBefore);
  number("--foreign-every", c.foreignEveryMs, 0);
  const auto pairs = [&](const char* option, const std::map<unsigned, unsigned>& values) {
    std::string text;
    for (const auto& [transmission, ms] : values) {
      text += (text.empty() ? "" : ",") + std::to_string(transmission) + ":" + std::to_string(ms);
    }
    if (!text.empty()) options.push_back(std::string(option) + "=" + text);
  };
  pairs("--delay-for", c.delayFor);
  pairs("--copy", c.copyAfter);
  pairs("--unasked-at", c.unaskedAt);
  return options;
}

std::string ExpectedBody(const Scenario& s) {
  ProgressText progress(s.sizes);
  for (const Step& step : s.transfer) {
    for (int i = 0; i < step.times; ++i) {
      if (step.accepted) {
        progress.Accepted();
      } else {
        progress.Failed(step.message);
      }
    }
  }
  const std::string ending = EndingText(s.ending);
  // Told in the handshake: no progress line to end first.
  const bool told = s.ending == Ending::ModuleGone || s.ending == Ending::OtherProgram;
  return progress.text() + (told && s.transfer.empty() ? ending.substr(1) : ending);
}

bool Succeeds(Ending ending) { return ending == Ending::AllAccepted || ending == Ending::DeviceFinished; }

int ExpectedExitStatus(Ending ending) { return Succeeds(ending) ? 0 : 1; }

std::string ExpectedError(const Scenario& s) {
  switch (s.ending) {
    case Ending::AllAccepted:
    case Ending::DeviceFinished:
    case Ending::RequestLost:
    case Ending::Resetting:
    case Ending::Mismatch:
      return "";
    case Ending::ErrorLimit:
    case Ending::OutputLost:
    case Ending::OutOfStep:
      return kModuleCondition;
    case Ending::NoAnswer:
    case Ending::ModuleGone:
    case Ending::OtherProgram:
      // In the handshake, or once records have gone out.
      return s.transfer.empty() ? "" : kModuleCondition;
  }
  return "";
}

std::size_t AcceptedRecords(const Scenario& s) {
  std::size_t records = 0;
  for (const Step& step : s.transfer) {
    if (step.accepted) records += static_cast<std::size_t>(step.times);
  }
  return records;
}

std::size_t KeptRecords(const Scenario& s) {
  return s.kept >= 0 ? static_cast<std::size_t>(s.kept) : AcceptedRecords(s);
}

std::map<unsigned, std::uint8_t> ExpectedLastWords(const Scenario& s) {
  std::map<unsigned, std::uint8_t> words;
  const unsigned accepted = static_cast<unsigned>(AcceptedRecords(s));
  for (unsigned record = 1; record <= accepted; ++record) words[record] = kAccepted;
  if (s.ending == Ending::DeviceFinished) words[accepted + 1] = kFinished;
  return words;
}

std::string WholeRecordsFault(const Scenario& s, const std::vector<std::uint8_t>& held) {
  const std::vector<std::uint8_t> image = Image(s);
  std::size_t end = 0;
  for (std::size_t size : s.sizes) {
    if (end >= held.size()) break;
    end += size;
  }
  if (end != held.size() || !std::equal(held.begin(), held.end(), image.begin())) {
    return "holds " + std::to_string(held.size()) + " bytes that are not whole records of the kit in order";
  }
  return "";
}

std::string DeviceHoldingFault(const Scenario& s, const std::vector<std::uint8_t>& held,
                               const std::map<unsigned, std::uint8_t>& lastWords) {
  const std::vector<std::uint8_t> image = Image(s);
  std::vector<std::size_t> boundaries{0};
  for (std::size_t size : s.sizes) boundaries.push_back(boundaries.back() + size);
  const auto keptFault = [&]() -> std::string {
    const std::size_t bytes = boundaries[KeptRecords(s)];
    if (held != std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<long>(bytes))) {
      return "holds " + std::to_string(held.size()) + " bytes, not the kit's first " + std::to_string(bytes);
    }
    return "";
  };
  if (Succeeds(s.ending)) {
    if (std::string fault = keptFault(); !fault.empty()) return fault;
    if (lastWords != ExpectedLastWords(s)) return "its last word on a record is not what the verdict says";
    return "";
  }
  if (s.ending == Ending::OutOfStep) {
    // The stop owns up to records the device may hold out of the kit's
    // order; where the table says, it must hold the kit's first ones alone.
    return s.kept < 0 ? "" : keptFault();
  }
  if (const std::string fault = WholeRecordsFault(s, held); !fault.empty()) return fault;
  // Told long before the last record: the run stopped there.
  if ((s.ending == Ending::ModuleGone || s.ending == Ending::OtherProgram) && held.size() >= image.size())
    return "holds the whole kit: the run went on after it was told";
  const std::size_t records = static_cast<std::size_t>(
      std::find(boundaries.begin(), boundaries.end(), held.size()) - boundaries.begin());
  if (records < AcceptedRecords(s)) return "lacks records the updater saw accepted";
  for (unsigned record = 1; record <= AcceptedRecords(s); ++record) {
    const auto word = lastWords.find(record);
    if (word == lastWords.end() || word->second != kAccepted) {
      return "record " + std::to_string(record) + " was counted accepted without its acceptance";
    }
  }
  return "";
}

std::string WithoutProgress(const std::string& out) {
  std::string kept;
  std::size_t at = 0;
  for (;;) {
    const std::size_t line = out.find(kProgressStart, at);
    if (line == std::string::npos) return kept + out.substr(at);
    kept += out.substr(at, line - at);
    // The spinner, a space, the percentage, "% done".
    const std::size_t end = out.find("% done", line);
    if (end == std::string::npos) return kept + out.substr(line);
    at = end + 6;
  }
}

std::size_t ProgressLines(const std::string& out) {
  std::size_t lines = 0;
  for (std::size_t at = out.find(kProgressStart); at != std::string::npos;
       at = out.find(kProgressStart, at + 1)) {
    ++lines;
  }
  return lines;
}

std::uint64_t ProtocolBoundMs(const Scenario& s, std::size_t transmissions) {
  // The handshake: 19 attempts of 100 polls, and what is owed of 18 of them
  // set aside after the 19th, each quiet for 2 x 101 polls.
  constexpr std::uint64_t kHandshake = 19 * 100 + 18 * 2 * 101;
  std::size_t chunks = 0;
  for (std::size_t size : s.sizes) chunks = std::max(chunks, (size + 22) / 23);
  // A transmission: a pause after each chunk and a wait of at most 200
  // polls; and in the wait for what is owed, quiet for at most twice that
  // after each reply that comes in.
  return kHandshake + transmissions * 3 * (chunks + 200);
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.group << "/" << s.name; }

}  // namespace matrix
