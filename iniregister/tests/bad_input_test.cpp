// TOOLS.INI as it should not be, through the built program where it can be
// made so: unreadable, a folder, a symbolic link, binary junk, 10 MB, lines of
// 100,000 characters; and a disk that fills up during the write. Either the
// registration goes through with every other byte kept, or the old file
// survives whole and the exit code and message say what happened. (A missing
// and a read-only file: tool_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "file_store.h"
#include "fs.h"
#include "helpers.h"
#include "process.h"
#include "registration.h"
#include "text.h"

namespace zq::ini {
namespace {

namespace fs = std::filesystem;
using test::ExpectWriteFailure;
using test::ReadBytes;
using test::RunIniRegister;
using test::ScratchDir;
using test::WriteBytes;

constexpr bool kPosix = INI_POSIX_TESTS;

const std::string kDatabase = "CDB0=UV4\\ZQ.CDB(\"Tavisent MCU Database\")";
const std::string kDriver = "TDRV0=BIN\\ZQ-PROBE.dll(\"ZQ-PROBE Driver\")";

TEST(BadToolsIni, UnreadableFileIsReportedAndKept) {
  if (!kPosix) GTEST_SKIP() << "file modes that deny reading are POSIX's";
  ScratchDir dir;
  const std::string old = "[UV2]\r\nCDB0=x\r\n";
  WriteBytes("TOOLS.INI", old);
  fs::permissions("TOOLS.INI", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  ExpectWriteFailure(RunIniRegister(dir.path(), {.unprivileged = true}));
  EXPECT_EQ(fs::status("TOOLS.INI").permissions(), fs::perms::none);
  fs::permissions("TOOLS.INI", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), old);
}

TEST(BadToolsIni, FolderInItsPlaceIsReportedAndKept) {
  ScratchDir dir;
  fs::create_directory("TOOLS.INI");
  WriteBytes("TOOLS.INI/inside", "x");
  ExpectWriteFailure(RunIniRegister(dir.path()));
  EXPECT_EQ(test::Listing("TOOLS.INI"), "inside ");
  EXPECT_EQ(ReadBytes("TOOLS.INI/inside"), "x");
}

// The target is registered and the link stays a link, on Windows (and
// under Wine, for a link made on the Linux side) as on POSIX: the tool
// writes where the link leads, and a later change of the target is seen
// through the link, which a file put in the link's place would not show.
TEST(BadToolsIni, SymbolicLinkStaysAndItsTargetIsRegistered) {
  ScratchDir dir;
  fs::create_directory("real");
  WriteBytes("real/TOOLS.INI", "[UV2]\n");
  const test::SymbolicLink link("real/TOOLS.INI", "TOOLS.INI");
  if (!link.made()) {
    GTEST_SKIP() << "no symbolic link can be made here (Windows without developer mode)";
  }
  const test::ToolRun run = RunIniRegister(dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string registered = "[UV2]\n" + kDatabase + "\n[C51]\n" + kDriver + "\n";
  EXPECT_EQ(ReadBytes("real/TOOLS.INI"), registered) << "the target was not written";
  if (kPosix) {
    EXPECT_TRUE(fs::is_symlink("TOOLS.INI"));
  }
  WriteBytes("real/TOOLS.INI", "[C51]\n");
  EXPECT_EQ(ReadBytes("TOOLS.INI"), "[C51]\n") << "the link was replaced by a file";
  EXPECT_EQ(test::Listing("."), "TOOLS.INI real ") << "a temporary was left";
}

TEST(BadToolsIni, BinaryJunkIsKeptAndTheSectionsFollowIt) {
  ScratchDir dir;
  // Every byte value but the ones that would open a section or start a BOM.
  std::mt19937 rng(8);
  std::string junk = "\x01";
  while (junk.size() < 4096) {
    const char c = static_cast<char>(rng() % 256);
    if (c != '[' && c != ']') junk += c;
  }
  junk += '\n';
  WriteBytes("TOOLS.INI", junk);
  const test::ToolRun run = RunIniRegister(dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto now = ReadBytes("TOOLS.INI");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->substr(0, junk.size()), junk);
  EXPECT_NE(now->find(kDatabase, junk.size()), std::string::npos);
  EXPECT_NE(now->find(kDriver, junk.size()), std::string::npos);
}

// A file whose [UV2] and [C51] hold one other entry each, after `before`:
// both entries go to index 1.
struct Sized {
  const char* what;
  std::string before;
  std::string value;  // of CDB0 and TDRV0
};

TEST(BadToolsIni, HugeFilesAndLongLinesKeepEveryByte) {
  std::string tenMegabytes = "[Other]\r\n";
  for (int i = 0; tenMegabytes.size() < 10'000'000; ++i) {
    tenMegabytes += "Key" + std::to_string(i) + "=some value of the other tool\r\n";
  }
  const std::string longLine(100'000, 'a');
  const Sized cases[] = {
      {"10 MB", tenMegabytes, "UV4\\OTHER.CDB(\"Other\")"},
      {"100,000-character lines", "; " + longLine + "\r\n", longLine},
  };
  for (const Sized& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string uv2 = "[UV2]\r\nCDB0=" + c.value + "\r\n";
    const std::string c51 = "[C51]\r\nTDRV0=" + c.value + "\r\n";
    WriteBytes("TOOLS.INI", c.before + uv2 + c51);
    const test::ToolRun run = RunIniRegister(dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string added = kDatabase.substr(0, 3) + "1" + kDatabase.substr(4) + "\r\n";
    const std::string addedDriver = kDriver.substr(0, 4) + "1" + kDriver.substr(5) + "\r\n";
    EXPECT_TRUE(ReadBytes("TOOLS.INI") == c.before + uv2 + added + c51 + addedDriver);
  }
}

TEST(BadToolsIni, FullDiskDuringTheWriteKeepsTheOldFileAndIsReported) {
  for (const ReplaceStep failing : {ReplaceStep::kWrite, ReplaceStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    ScratchDir dir;
    const std::string old = "[UV2]\r\nCDB0=x\r\n[C51]\r\nTDRV0=y\r\n";
    WriteBytes("TOOLS.INI", old);
    const auto error = test::RunRegistration(test::FailingAt(failing));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->reason.empty());
    const std::string message = Utf16ToUtf8(WriteFailureMessage(*error));
    EXPECT_EQ(message.rfind("错误: 写入 ", 0), 0u) << message;
    EXPECT_NE(message.find("TOOLS.INI 失败: "), std::string::npos) << message;
    EXPECT_EQ(ReadBytes("TOOLS.INI"), old);
    EXPECT_EQ(test::Listing(dir.path()), "TOOLS.INI ") << "no temporary left";
  }
}

}  // namespace
}  // namespace zq::ini
