// One run as one transaction on TOOLS.INI, through the built program where
// it can be shown: one replacement per run, killed runs, runs at once, the
// lock, hard links, files of a kind or encoding the tool does not edit, the
// request for help, and a file of thousands of keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file_store.h"
#include "fs.h"
#include "helpers.h"
#include "process.h"
#include "registration.h"
#include "text.h"

namespace zq::ini {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Crlf;
using test::ExpectWriteFailure;
using test::Listing;
using test::ReadBytes;
using test::RunIniRegister;
using test::ScratchDir;
using test::WriteBytes;

constexpr bool kPosix = INI_POSIX_TESTS;

using test::kDb;
using test::kDrv;

// A file on which a run makes all three kinds of change: a new database key,
// the driver entry over an old family entry, and a blanked family entry.
const std::string kBefore = Crlf(
    "; installation\n[UV2]\nCDB0=UV4\\A.CDB(\"A\")\n[C51]\nTDRV0=BIN\\MON.DLL(\"M\")\n"
    "TDRV1=BIN\\ZQ-51PROBE.dll(\"old\")\nTDRV2=BIN\\ZQ-OLD.dll(\"older\")\n");
const std::string kAfter = Crlf("; installation\n[UV2]\nCDB0=UV4\\A.CDB(\"A\")\nCDB1=" + kDb +
                                "\n[C51]\nTDRV0=BIN\\MON.DLL(\"M\")\nTDRV1=" + kDrv + "\nTDRV2=\n");
const std::string kFresh = Crlf("[UV2]\nCDB0=" + kDb + "\n[C51]\nTDRV0=" + kDrv + "\n");

// [UV2] with `keys` database entries of other vendors and [C51] with one
// unrelated driver and `keys` old family entries, and what a run makes of it.
struct Shape {
  std::string before;
  std::string after;
};

Shape ManyKeys(int keys) {
  Shape shape;
  std::string uv2 = "[UV2]\r\n";
  for (int i = 0; i < keys; ++i) {
    uv2 += "CDB" + std::to_string(i) + "=UV4\\V" + std::to_string(i) + ".CDB(\"Vendor " +
           std::to_string(i) + " Database\")\r\n";
  }
  const std::string c51 = "[C51]\r\nTDRV0=BIN\\MON.DLL(\"Monitor\")\r\n";
  shape.before = uv2 + c51;
  shape.after = uv2 + "CDB" + std::to_string(keys) + "=" + kDb + "\r\n" + c51;
  for (int i = 1; i <= keys; ++i) {
    const std::string key = "TDRV" + std::to_string(i) + "=";
    shape.before += key + "BIN\\ZQ-OLD" + std::to_string(i) + ".dll(\"old\")\r\n";
    shape.after += key + (i == 1 ? kDrv : "") + "\r\n";
  }
  return shape;
}

// A run of the program and how long it took.
std::pair<test::ToolRun, std::chrono::steady_clock::duration> TimedRun(const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  test::ToolRun run = RunIniRegister(dir);
  return {run, std::chrono::steady_clock::now() - start};
}

EditOptions Counting(std::atomic<int>& replacements) {
  EditOptions options;
  options.faults = [&replacements](ReplaceStep step) {
    if (step == ReplaceStep::kRename || step == ReplaceStep::kTruncate) ++replacements;
    return 0;
  };
  return options;
}

TEST(Transaction, OneRunReplacesTheFileOnceAndAnUnchangedFileNever) {
  const std::optional<std::string> starts[] = {std::nullopt, "", kBefore};
  for (const auto& before : starts) {
    SCOPED_TRACE(before ? *before : "<no file>");
    ScratchDir dir;
    if (before) WriteBytes("TOOLS.INI", *before);
    std::atomic<int> replacements{0};
    ASSERT_FALSE(test::RunRegistration(Counting(replacements)));
    EXPECT_EQ(replacements, 1);
    EXPECT_EQ(ReadBytes("TOOLS.INI"), before == kBefore ? kAfter : kFresh);
    replacements = 0;
    ASSERT_FALSE(test::RunRegistration(Counting(replacements)));
    EXPECT_EQ(replacements, 0);
    EXPECT_EQ(Listing(dir.path()), "TOOLS.INI ");
  }
}

TEST(Transaction, ThousandsOfKeysTakeLinearTime) {
  // Each key looked at once re-parsed the file and each blanked key rewrote
  // it: 4000 + 4000 keys took 18 s. The bound is loose on purpose (sanitiser
  // builds, Wine); the figure itself is printed.
  const Shape shape = ManyKeys(4000);
  ScratchDir dir;
  WriteBytes("TOOLS.INI", shape.before);
  const auto [run, took] = TimedRun(dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ReadBytes("TOOLS.INI") == shape.after);
  std::printf(
      "4000 + 4000 keys: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 5s);
}

struct Refused {
  const char* what;
  std::string bytes;
  std::string reason;
};

TEST(Transaction, FilesOfAnotherEncodingAreLeftAsTheyAre) {
  auto utf16 = [](std::string_view ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  const std::string text = Crlf("[UV2]\nCDB0=UV4\\A.CDB(\"A\")\n[C51]\nTDRV0=BIN\\ZQ-OLD.dll\n");
  const Refused cases[] = {
      {"UTF-16BE", "\xFE\xFF" + utf16(text, true), "不支持 UTF-16BE 编码 (BOM FE FF)"},
      {"UTF-16LE without a BOM", utf16(text, false), "不支持无 BOM 的 UTF-16 编码"},
      {"UTF-16BE without a BOM", utf16(text, true), "不支持无 BOM 的 UTF-16 编码"},
      {"UTF-32LE", std::string("\xFF\xFE\0\0", 4) + utf16(utf16(text, false), false),
       "不支持 UTF-32LE 编码 (BOM FF FE 00 00)"},
      {"UTF-32BE", std::string("\0\0\xFE\xFF", 4) + utf16(utf16(text, true), true),
       "不支持 UTF-32BE 编码 (BOM 00 00 FE FF)"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteBytes("TOOLS.INI", c.bytes);
    fs::create_directories("C51/BIN");
    WriteBytes("C51/BIN/ZQ-51PROBE.dll", "MZ");
    ExpectWriteFailure(RunIniRegister(dir.path()), c.reason);
    EXPECT_TRUE(ReadBytes("TOOLS.INI") == c.bytes);
    // A run that fails changes nothing: the old driver stays with its entry.
    EXPECT_TRUE(fs::exists("C51/BIN/ZQ-51PROBE.dll"));
    EXPECT_EQ(Listing(dir.path()), "C51 TOOLS.INI ");
  }
}

TEST(Transaction, HelpPrintsTheUsageAndTouchesNothing) {
  for (const char* help : {"--help", "-h", "/?"}) {
    for (const bool withFile : {false, true}) {
      SCOPED_TRACE(std::string(help) + (withFile ? ", with TOOLS.INI" : ", no TOOLS.INI"));
      ScratchDir dir;
      if (withFile) WriteBytes("TOOLS.INI", kBefore);
      fs::create_directories("C51/BIN");
      WriteBytes("C51/BIN/ZQ-51PROBE.dll", "MZ");
      const test::ToolRun run = RunIniRegister(dir.path(), {.args = {help}});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out.rfind("用法: IniRegister\n", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("退出码: 0"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadBytes("TOOLS.INI"), withFile ? std::optional(kBefore) : std::nullopt);
      EXPECT_TRUE(fs::exists("C51/BIN/ZQ-51PROBE.dll"));
    }
  }
}

TEST(Transaction, OtherArgumentsAreIgnored) {
  const std::vector<std::string> argumentLists[] = {{"foo"}, {"--help", "extra"}, {"-H"}, {"/h"}};
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " ..." : ""));
    ScratchDir dir;
    WriteBytes("TOOLS.INI", kBefore);
    const test::ToolRun run = RunIniRegister(dir.path(), {.args = args});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadBytes("TOOLS.INI"), kAfter);
  }
}

// Holds the lock of TOOLS.INI in the current directory as a run does.
struct HeldLock {
  HeldLock() : file(std::get<ConfigFile>(ConfigFile::Open(kConfigFile))) {
    FileError error;
    EXPECT_EQ(file.TryLock(error), ConfigFile::LockStatus::kHeld);
  }
  ConfigFile file;
};

TEST(Transaction, LockThatIsNotReleasedInTimeIsReported) {
  ScratchDir dir;
  WriteBytes("TOOLS.INI", kBefore);
  std::optional<HeldLock> held(std::in_place);
  EditOptions options;
  options.lockWait = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto error = test::RunRegistration(options);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(error);
  EXPECT_EQ(Utf16ToUtf8(WriteFailureMessage(*error)).rfind("错误: 写入 ", 0), 0u);
  EXPECT_EQ(Utf16ToUtf8(error->reason), "文件被另一个进程锁定, 等待 300 毫秒后放弃");
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kBefore);
  held.reset();
  EXPECT_FALSE(test::RunRegistration(options));
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kAfter);
}

// A run that finds the lock held waits for it: once it has been seen to find
// the lock busy, the file is still as it was, and after the lock goes the
// run registers.
TEST(Transaction, RunWaitsForTheLockAndThenRegisters) {
  ScratchDir dir;
  WriteBytes("TOOLS.INI", kBefore);
  std::optional<HeldLock> held(std::in_place);
  std::promise<void> busy;
  std::once_flag once;
  EditOptions options;
  options.onLockBusy = [&] { std::call_once(once, [&] { busy.set_value(); }); };
  std::optional<FileError> error;
  std::thread run([&] { error = test::RunRegistration(options); });
  const bool waited = busy.get_future().wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(waited) << "the run never found the lock held";
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kBefore) << "the run did not wait";
  held.reset();
  run.join();
  EXPECT_FALSE(error);
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kAfter);
}

TEST(Transaction, RunsAtOnceAreSerialisedAndLoseNothing) {
  const std::optional<std::string> starts[] = {std::nullopt, kBefore, ManyKeys(300).before};
  constexpr int kRuns = 6;
  const int rounds = kPosix ? 10 : 2;
  for (const auto& before : starts) {
    SCOPED_TRACE(before ? before->substr(0, 40) : "<no file>");
    ScratchDir dir;
    std::string expected;
    {
      ScratchDir reference;
      if (before) WriteBytes("TOOLS.INI", *before);
      ASSERT_FALSE(test::RunRegistration());
      expected = *ReadBytes("TOOLS.INI");
    }
    for (int round = 0; round < rounds; ++round) {
      std::error_code ignored;
      fs::remove("TOOLS.INI", ignored);
      if (before) WriteBytes("TOOLS.INI", *before);
      std::vector<test::ToolRun> runs(kRuns);
      std::vector<std::thread> threads;
      for (auto& run : runs) threads.emplace_back([&] { run = RunIniRegister(dir.path()); });
      for (auto& thread : threads) thread.join();
      for (const auto& run : runs) EXPECT_EQ(run.exitCode, 0) << run.err;
      ASSERT_TRUE(ReadBytes("TOOLS.INI") == expected) << "round " << round;
      ASSERT_EQ(Listing(dir.path()), "TOOLS.INI ");
    }
  }
}

// Wine's ReplaceFileW parks the old file as rfXXXX.tmp beside it (a name
// that GetTempFileNameW makes first, as an empty file) and then deletes it;
// a kill on the way leaves it. Removes those of Wine's own making.
void RemoveWinesReplaceLeftovers(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 6 && name.starts_with("rf") && name.ends_with(".tmp"))
      fs::remove(entry.path());
  }
}

bool SomeFileHolds(const fs::path& dir, const std::string& bytes) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (ReadBytes(entry.path()) == bytes) return true;
  }
  return false;
}

TEST(Transaction, KilledRunsLeaveTheOldOrTheNewFile) {
  // Big enough that a run spends its time reading, editing and writing.
  const Shape shape = ManyKeys(5000);
  ScratchDir dir;
  WriteBytes("TOOLS.INI", shape.before);
  const auto [first, took] = TimedRun(dir.path());
  ASSERT_EQ(first.exitCode, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(took * 12 / 10);
  ASSERT_TRUE(ReadBytes("TOOLS.INI") == shape.after);

  std::mt19937 rng(14);
  int killed = 0;
  int olds = 0;
  int news = 0;
  int leftovers = 0;
  int wineGaps = 0;
  const int runs = kPosix ? 120 : 25;
  for (int i = 0; i < runs; ++i) {
    WriteBytes("TOOLS.INI", shape.before);
    const auto delay = std::chrono::microseconds(rng() % (span.count() + 1));
    const test::ToolRun run = RunIniRegister(dir.path(), {.killAfter = delay});
    if (run.exitCode == -1) ++killed;
    const auto now = ReadBytes("TOOLS.INI");
    if (test::UnderWine()) RemoveWinesReplaceLeftovers(dir.path());
    if (test::UnderWine() && !now) {
      // Windows' ReplaceFileW swaps the files in one step; Wine's moves the
      // old one aside first, and a kill between its two moves leaves no
      // TOOLS.INI. The new contents must then be whole in the temporary,
      // which the run wrote and flushed before it asked for the swap.
      ASSERT_TRUE(SomeFileHolds(dir.path(), shape.after)) << Listing(dir.path());
      ++wineGaps;
      continue;
    }
    ASSERT_TRUE(now == shape.before || now == shape.after)
        << "run " << i << " killed after " << delay.count() << " us; " << Listing(dir.path());
    ++(now == shape.before ? olds : news);
    // Only the instant between naming the unnamed temporary and the rename
    // can leave one; the next run removes it.
    if (Listing(dir.path()) != "TOOLS.INI ") ++leftovers;
  }
  std::printf("%d runs, %d killed: %d old, %d new files, %d temporaries left, %d in Wine's gap\n",
              runs, killed, olds, news, leftovers, wineGaps);
  EXPECT_GT(killed, 0);
  WriteBytes("TOOLS.INI", shape.before);
  ASSERT_EQ(RunIniRegister(dir.path()).exitCode, 0);
  EXPECT_EQ(Listing(dir.path()), "TOOLS.INI ");
}

TEST(Transaction, HardLinkedFileIsEditedInPlace) {
  ScratchDir dir;
  WriteBytes("TOOLS.INI", kBefore);
  fs::create_hard_link("TOOLS.INI", "other.ini");
  const test::ToolRun run = RunIniRegister(dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadBytes("TOOLS.INI"), kAfter);
  EXPECT_EQ(ReadBytes("other.ini"), kAfter) << "the link was split";
  // The C runtime of Windows counts one link for every file.
  if (kPosix) {
    EXPECT_EQ(fs::hard_link_count("TOOLS.INI"), 2u);
  }
  EXPECT_EQ(Listing(dir.path()), "TOOLS.INI other.ini ");
}

TEST(Transaction, FailedInPlaceWriteRestoresTheOldContents) {
  for (const ReplaceStep failing :
       {ReplaceStep::kWrite, ReplaceStep::kTruncate, ReplaceStep::kSync}) {
    SCOPED_TRACE(static_cast<int>(failing));
    ScratchDir dir;
    // The new contents are longer: the restore must cut the file back, too.
    const std::string before = kBefore;
    WriteBytes("TOOLS.INI", before);
    fs::create_hard_link("TOOLS.INI", "other.ini");
    const auto error = test::RunRegistration(test::FailingAt(failing));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->reason.empty());
    EXPECT_EQ(ReadBytes("TOOLS.INI"), before);
    EXPECT_EQ(ReadBytes("other.ini"), before);
  }
}

}  // namespace
}  // namespace zq::ini
