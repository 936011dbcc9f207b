// What the MIDI system tells of the module during the transfer ends it at
// once, whatever the replies say after: the module gone (even if one of the
// same name came back) is its missing output, another program on the
// updater's input is named. Later replies, an acceptance of every record
// included, never turn either into a success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

struct Case {
  const char* name;
  MidiRunNotice notice;
  std::size_t afterSends;  // the handshake's request is the first
  std::string ending;
  bool kitWhole = false;  // the device had every record before the notice
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ModuleNotice : public testing::TestWithParam<Case> {};

TEST_P(ModuleNotice, EndsTheTransferWithItsMessage) {
  const Case& c = GetParam();
  // Records of several chunks and of one: the notice comes between chunks
  // or in a wait.
  const std::vector<std::size_t> sizes{60, 20, 60, 20, 60, 20};
  const Bytes image = kit::MakeImage(sizes, 17);
  fake::Script script = OneOfEach();
  script.notice = c.notice;
  script.noticeAfterSends = c.afterSends;
  script.noticeNames = "sequencer";
  const Outcome o = Update(image, DeviceConfig(), script);
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_TRUE(o.out.ends_with(c.ending)) << o.out;
  EXPECT_EQ(o.out.find("Target update successfully!"), std::string::npos) << o.out;
  if (!c.kitWhole) {
    EXPECT_LT(o.accepted.size(), image.size());
  }
}

const std::string kOtherSender =
    "\nError: Another program sends to the updater's MIDI input: sequencer. Close it or undo its connection, "
    "then "
    "start the update again.\n\n";

INSTANTIATE_TEST_SUITE_P(
    Notices, ModuleNotice,
    testing::Values(Case{"GoneInTheFirstRecord", MidiRunNotice::ModuleGone, 2, kOutMissing},
                    Case{"GoneAfterALaterRecord", MidiRunNotice::ModuleGone, 9, kOutMissing},
                    // 1 request and 12 chunks: gone while the last record is answered.
                    Case{"GoneAfterTheLastChunk", MidiRunNotice::ModuleGone, 13, kOutMissing, true},
                    Case{"OtherSenderAtTheStart", MidiRunNotice::OtherSender, 1, kOtherSender},
                    Case{"OtherSenderLater", MidiRunNotice::OtherSender, 7, kOtherSender}),
    [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

}  // namespace
