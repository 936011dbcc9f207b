// The device's fault options, as the device program and the Windows rig read them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "device/device_options.h"

namespace {

using device::ApplyDeviceOption;
using device::Config;
using device::OptionRead;

TEST(DeviceOptionsTest, EachFaultReachesTheConfiguration) {
  Config c;
  std::string why;
  for (const char* option :
       {"--handshake=reset", "--model-code=0x21", "--ignore-requests=2", "--one-byte-first-request",
        "--reply-delay=5", "--late=3,7", "--unasked-before=4", "--foreign-every=500", "--status=2:0x20",
        "--record-status=3:0x24:2", "--silent-from=9", "--lose-output-at=12", "--delay-for=2:9,5:40",
        "--copy=1:0", "--unasked-at=3:2"}) {
    EXPECT_EQ(ApplyDeviceOption(option, c, why), OptionRead::Applied) << option << ": " << why;
  }
  EXPECT_EQ(c.handshake, device::HandshakeAnswer::Resetting);
  EXPECT_EQ(c.modelCode, 0x21);
  EXPECT_EQ(c.ignoreRequests, 2u);
  EXPECT_TRUE(c.oneByteOnFirstRequest);
  EXPECT_EQ(c.replyDelayMs, 5u);
  EXPECT_EQ(c.lateReplyTo, (std::set<unsigned>{3, 7}));
  EXPECT_EQ(c.unaskedAcceptanceBefore, (std::set<unsigned>{4}));
  EXPECT_EQ(c.foreignEveryMs, 500u);
  EXPECT_EQ(c.statusForTransmission.at(2), 0x20);
  EXPECT_EQ(c.statusForRecord.at(3).status, 0x24);
  EXPECT_EQ(c.statusForRecord.at(3).times, 2u);
  EXPECT_EQ(c.silentFromRecord, 9u);
  EXPECT_EQ(c.loseOutputAtChunk, 12u);
  EXPECT_EQ(c.delayFor, (std::map<unsigned, unsigned>{{2, 9}, {5, 40}}));
  EXPECT_EQ(c.copyAfter, (std::map<unsigned, unsigned>{{1, 0}}));
  EXPECT_EQ(c.unaskedAt, (std::map<unsigned, unsigned>{{3, 2}}));
}

TEST(DeviceOptionsTest, WrongValuesAreRefusedAndOthersLeftToTheCaller) {
  struct Case {
    const char* option;
    OptionRead read;
  };
  const Case cases[] = {
      {"--late", OptionRead::Bad},
      {"--late=3,x", OptionRead::Bad},
      {"--model-code=256", OptionRead::Bad},
      {"--handshake=maybe", OptionRead::Bad},
      {"--status=2", OptionRead::Bad},
      {"--record-status=3:0x24", OptionRead::Bad},
      {"--reply-before-request=1", OptionRead::Bad},
      {"--delay-for=2", OptionRead::Bad},
      {"--copy=1:x", OptionRead::Bad},
      {"--unasked-at", OptionRead::Bad},
      {"--image-out=x", OptionRead::Unknown},
      {"--verbose", OptionRead::Unknown},
  };
  for (const Case& c : cases) {
    Config config;
    std::string why;
    EXPECT_EQ(ApplyDeviceOption(c.option, config, why), c.read) << c.option;
    EXPECT_EQ(why.empty(), c.read != OptionRead::Bad) << c.option << ": " << why;
  }
}

// The command line reads "--key VALUE" by the table: every option in it is
// the device's own, and takes a value exactly when the device wants one.
TEST(DeviceOptionsTest, TheCommandLineTableMatchesTheOptions) {
  for (const OptionEntry& entry : device::DeviceOptionTable()) {
    Config config;
    std::string why;
    const std::string bare = entry.name;
    EXPECT_EQ(ApplyDeviceOption(bare, config, why),
              entry.valueName != nullptr ? OptionRead::Bad : OptionRead::Applied)
        << bare;
    EXPECT_NE(ApplyDeviceOption(bare + "=1", config, why), OptionRead::Unknown) << bare;
  }
}

}  // namespace
