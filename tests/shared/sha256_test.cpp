// The image digest: the published vectors, and every length around the
// padding's block boundaries against the system's sha256sum.
#include "shared/sha256.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_folder.h"

namespace {

std::string Digest(const std::string& text) {
  return Sha256Hex(Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Digest(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, EveryLengthAroundTheBlockBoundariesAgreesWithSha256sum) {
  testsupport::TempFolder folder;
  std::vector<std::string> command{"sha256sum"};
  std::vector<std::string> messages;
  for (std::size_t size = 0; size <= 200; ++size) {
    std::string message;
    for (std::size_t i = 0; i < size; ++i) message += static_cast<char>((i * 151 + size * 7) & 0xFF);
    folder.Write("m" + std::to_string(size), message);
    command.push_back("m" + std::to_string(size));
    messages.push_back(message);
  }
  testsupport::ChildOptions options;
  options.folder = folder.path();
  const testsupport::RunResult sums = testsupport::RunChild(command, options);
  ASSERT_EQ(sums.exitStatus, 0) << sums.err;
  std::istringstream lines(sums.out);
  std::string digest, name;
  for (const std::string& message : messages) {
    ASSERT_TRUE(lines >> digest >> name);
    EXPECT_EQ(Digest(message), digest) << name;
  }
}

}  // namespace
