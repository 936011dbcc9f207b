// The look for replies owed after a wait ran out, against a device that owes
// none: it must cost a prompt device no pause. The late replies themselves
// are rows of the fault matrix (tests/matrix), where each also runs through
// JACK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

TEST(LateRepliesTest, PromptDeviceSeesTheSameRunAsBefore) {
  // No wait runs out, so nothing is owed and nothing waits for it.
  const std::vector<std::size_t> sizes{30, 40, 30};
  const Bytes image = kit::MakeImage(sizes, 7);
  const Outcome o = Update(image, DeviceConfig());
  EXPECT_EQ(o.out, kHeader + ProgressText(sizes).AcceptedRecords(sizes.size()).text() + kAllAccepted);
  // The pause after each of the 6 chunks, one poll of the handshake, and the
  // look before the verdict, to the end of the last record's wait (50 polls
  // after the pause that follows its last chunk): each record's reply is
  // already there at its wait's first poll, so the looks before each
  // record, which last as long as the device took, add none.
  EXPECT_EQ(fake::SleepCount(1), 6u + 1u + 50u);
}

}  // namespace
