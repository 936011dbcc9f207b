#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/kit_test_support.h"
#include "platform/platform.h"

namespace {

class FindFirstFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ready()); }

  // The name the search yields first, or "" when it yields nothing.
  static std::string First(const char* pattern) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return "";
    std::string name = found.cFileName;
    EXPECT_NE(FindClose(search), 0);
    return name;
  }

  // Every matching entry in the search's order: take the first, remove it, again.
  static std::vector<std::string> Order(const char* pattern) {
    std::vector<std::string> names;
    for (std::string name; !(name = First(pattern)).empty() && names.size() < 50;) {
      names.push_back(name);
      std::remove(name.c_str());
    }
    return names;
  }

  ScratchDirectory scratch_;
};

TEST_F(FindFirstFileTest, NothingMatchesInAnEmptyDirectory) {
  EXPECT_EQ(First("*.kit"), "");
  EXPECT_EQ(First("*"), "");  // "." and ".." are not entries
}

TEST_F(FindFirstFileTest, MatchesTheExtensionInAnyLetterCase) {
  for (const char* name : {"kit", "a.ki", "a.kit.txt", "x.kitx", "akit", "a.kt"}) WriteFile(name, "");
  EXPECT_EQ(First("*.kit"), "");
  for (const char* name : {"A.KIT", "b.Kit", ".kit", "c.d.kit", "e f.kit"}) WriteFile(name, "");
  EXPECT_EQ(Order("*.kit"), (std::vector<std::string>{".kit", "A.KIT", "b.Kit", "c.d.kit", "e f.kit"}));
}

TEST_F(FindFirstFileTest, QuestionMarkTakesExactlyOneByte) {
  for (const char* name : {"ab.kit", ".kit", "abc.kit", "b.kit"}) WriteFile(name, "");
  EXPECT_EQ(Order("??.kit"), std::vector<std::string>{"ab.kit"});
  EXPECT_EQ(Order("?.KIT"), std::vector<std::string>{"b.kit"});
}

// Whatever order the directory keeps, letters count as upper case (so '_'
// comes after them), bytes above 0x7F after all of these, and names equal but
// for case fall back to their bytes.
TEST_F(FindFirstFileTest, YieldsOneFixedOrder) {
  const std::vector<std::string> expected{"1.kit",   "A.kit", "a.kit", "aB.kit",  "abc.kit",
                                          "Ab_.kit", "Z.kit", "_.kit", "\xE9.kit"};
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) WriteFile(*it, "");
  EXPECT_EQ(First("*.kit"), "1.kit");
  EXPECT_EQ(First("*.kit"), "1.kit");
  EXPECT_EQ(Order("*.kit"), expected);
}

TEST_F(FindFirstFileTest, DirectoriesAreEntriesToo) {
  ASSERT_EQ(mkdir("a.kit", 0755), 0);
  WriteFile("b.kit", "");
  EXPECT_EQ(First("*.kit"), "a.kit");
}

TEST_F(FindFirstFileTest, YieldsTheWholeLongName) {
  const std::string name = std::string(200, 'k') + ".kit";
  WriteFile(name, "");
  EXPECT_EQ(First("*.kit"), name);
}

}  // namespace
