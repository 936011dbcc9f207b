// Whole updates in which a reply can take the place of a record's answer: a
// copy of an acceptance coming late, another program's System Exclusive on
// the input. The protocol carries no record numbers, so the run may end in
// a failure; it may end in success only when the device holds the kit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

struct Case {
  const char* name;
  std::vector<std::size_t> sizes;
  void (*faults)(device::Config&);
  bool succeeds;  // the ending the protocol gives these faults
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RepliesInPlaceTest : public testing::TestWithParam<Case> {};

TEST_P(RepliesInPlaceTest, SuccessOnlyWhenTheDeviceHoldsTheKit) {
  const Case& c = GetParam();
  const Bytes image = kit::MakeImage(c.sizes, 11);
  device::Config config = DeviceConfig();
  c.faults(config);
  fake::Script script = OneOfEach();
  script.logSleeps = false;
  const Outcome o = Update(image, config, script);

  EXPECT_EQ(o.exitStatus == 0, c.succeeds)
      << "the end of its output: " << o.out.substr(o.out.size() > 200 ? o.out.size() - 200 : 0);
  if (o.exitStatus == 0) {
    EXPECT_TRUE(o.accepted == image) << "success, but the device holds " << o.accepted.size() << " of "
                                     << image.size() << " bytes, not the kit";
    for (const auto& [record, word] : o.lastWords) EXPECT_EQ(word, 0x1A) << "last word on record " << record;
  } else {
    EXPECT_EQ(o.out.substr(o.out.size() - kOutOfStep.size()), kOutOfStep);
  }
}

// Records of one chunk, 600 of them: nothing is sent between a reply and
// the next record's only chunk, so the look for what no wait asked for has
// to wait for the device's own answer.
const std::vector<std::size_t> kOneChunk(600, 20);

INSTANTIATE_TEST_SUITE_P(Transfer, RepliesInPlaceTest,
                         testing::Values(
                             // A time code message every 7 ms, and a record refused once: the
                             // refusal must never be taken for the record after it.
                             Case{"ForeignSystemExclusiveAndARefusal", kOneChunk,
                                  [](device::Config& c) {
                                    c.replyDelayMs = 3;
                                    c.foreignEveryMs = 7;
                                    c.statusForRecord[300] = {0x20, 1};
                                  },
                                  false},
                             // Copies of acceptances 5 to 40 ms late, and refusals.
                             Case{"LateCopiesAndRefusals", kOneChunk,
                                  [](device::Config& c) {
                                    c.replyDelayMs = 2;
                                    c.doubleReplyTo = {40, 200, 410};
                                    c.doubleDelayMs = 23;
                                    c.statusForRecord[41] = {0x24, 1};
                                    c.statusForRecord[203] = {0x21, 1};
                                  },
                                  false},
                             // The same copies with no refusal among them: every word is an
                             // acceptance, so each copy is set aside and the run stands.
                             Case{"LateCopiesAlone", kOneChunk,
                                  [](device::Config& c) {
                                    c.replyDelayMs = 2;
                                    c.doubleReplyTo = {40, 200, 410};
                                    c.doubleDelayMs = 23;
                                  },
                                  true}),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
