// The tool's pure pieces: Intel HEX, values, port names, sentences and the
// text it prints.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "format.h"
#include "image.h"
#include "intel_hex.h"
#include "numbers.h"
#include "port.h"
#include "sentences.h"
#include "suggest.h"
#include "zqemu.h"

namespace zq::cli {
namespace {

using Bytes = std::vector<uint8_t>;

Image Segments(std::vector<Segment> s) { return Image{std::move(s)}; }

struct HexCase {
  const char* name;
  const char* text;
  Image image;        // when `error` is empty
  const char* error;  // the expected message, else ""
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class IntelHexRead : public ::testing::TestWithParam<HexCase> {};

TEST_P(IntelHexRead, GivesTheImageOrTheError) {
  const auto& c = GetParam();
  const auto r = ParseIntelHex(c.text);
  EXPECT_EQ(r.error, c.error);
  if (*c.error == '\0') {
    EXPECT_EQ(r.image, c.image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntelHexRead,
    ::testing::Values(
        HexCase{"data_and_end", ":03000000020006F5\n:00000001FF\n", Segments({{0, {2, 0, 6}}}), ""},
        HexCase{"crlf_lowercase_blank_lines", "\r\n:03000000020006f5\r\n\r\n:00000001ff\r\n",
                Segments({{0, {2, 0, 6}}}), ""},
        HexCase{"touching_records_merge", ":0200000001FFFE\n:01000200FC01\n:00000001FF\n",
                Segments({{0, {0x01, 0xFF, 0xFC}}}), ""},
        HexCase{"two_ranges", ":0100100011DE\n:0100200022BD\n:00000001FF\n",
                Segments({{0x10, {0x11}}, {0x20, {0x22}}}), ""},
        HexCase{"extended_linear_zero", ":020000040000FA\n:0100100011DE\n:00000001FF\n",
                Segments({{0x10, {0x11}}}), ""},
        HexCase{"extended_segment", ":020000020100FB\n:0100100011DE\n:00000001FF\n",
                Segments({{0x1010, {0x11}}}), ""},
        HexCase{"start_records_ignored",
                ":0400000300001234B3\n:0400000500001234B1\n:0100100011DE\n:00000001FF\n",
                Segments({{0x10, {0x11}}}), ""},
        HexCase{"after_end_ignored", ":0100100011DE\n:00000001FF\nanything\n",
                Segments({{0x10, {0x11}}}), ""},
        HexCase{"last_byte_of_code", ":01FFFF0042BF\n:00000001FF\n", Segments({{0xFFFF, {0x42}}}),
                ""},
        HexCase{"empty_image", ":00000001FF\n", Segments({}), ""},
        HexCase{"bad_checksum",
                ":0100100011DE\n:01002000228E\n:00000001FF\n",
                {},
                "line 2: bad checksum 0x8E (the record's bytes give 0xBD)"},
        HexCase{"missing_end",
                ":0100100011DE\n",
                {},
                "no end-of-file record (:00000001FF) after line 1"},
        HexCase{"no_colon",
                ":0100100011DE\n0100200022DD\n:00000001FF\n",
                {},
                "line 2: malformed record: it does not start with ':'"},
        HexCase{"odd_digits",
                ":0100100011D\n:00000001FF\n",
                {},
                "line 1: malformed record: 11 hex digits after ':' (an even number, at least 10, "
                "is needed)"},
        HexCase{"not_hex",
                ":01001000G1DE\n",
                {},
                "line 1: malformed record: a character that is not a hex digit"},
        HexCase{"length_mismatch",
                ":0200100011DD\n",
                {},
                "line 1: malformed record: its length byte says 2 data bytes, 1 are given"},
        HexCase{"beyond_64k_linear",
                ":020000040001F9\n:0100000011EE\n:00000001FF\n",
                {},
                "line 2: data at 0x10000 lies beyond the 64 KiB code space"},
        HexCase{"beyond_64k_crossing",
                ":02FFFF001122CD\n:00000001FF\n",
                {},
                "line 1: data at 0x10000 lies beyond the 64 KiB code space"},
        HexCase{"beyond_64k_segment",
                ":020000021000EC\n:0100000011EE\n:00000001FF\n",
                {},
                "line 2: data at 0x10000 lies beyond the 64 KiB code space"},
        HexCase{"unknown_type", ":00000006FA\n", {}, "line 1: unknown record type 0x06"},
        HexCase{"wrong_length_for_type",
                ":03000004000001F8\n",
                {},
                "line 1: malformed record: type 0x04 carries 2 data bytes, not 3"},
        HexCase{"byte_given_twice",
                ":0100100011DE\n:0100100022CD\n:00000001FF\n",
                {},
                "line 2: address 0x0010 is given a second time"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IntelHexWrite, GivesDataRecordsOfSixteenBytesAndTheEndRecord) {
  Bytes data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(WriteIntelHex(Segments({{0, {2, 0, 6}}, {0x100, data}})),
            ":03000000020006F5\n"
            ":10010000000102030405060708090A0B0C0D0E0F77\n"
            ":0401100010111213A5\n"
            ":00000001FF\n");
}

TEST(IntelHexWrite, ReadsBackAsTheSameImage) {
  Bytes big(5000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  const Image image = Segments({{0, {0xFF}}, {0x20, big}, {0xFFF0, Bytes(16, 0xA5)}});
  const auto r = ParseIntelHex(WriteIntelHex(image, 32));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.image, image);
}

TEST(Image, FromBinaryMustFitTheCodeSpace) {
  EXPECT_EQ(ImageFromBinary(Bytes(16, 1), 0xFFF0).image, Segments({{0xFFF0, Bytes(16, 1)}}));
  EXPECT_EQ(ImageFromBinary(Bytes(17, 1), 0xFFF0).error,
            "17 bytes at 0xFFF0 go beyond the 64 KiB code space");
  EXPECT_TRUE(ImageFromBinary({}, 0).image.segments.empty());
}

TEST(Values, DecimalOrHexWithinTheLimit) {
  struct Case {
    const char* text;
    uint32_t max;
    std::optional<uint32_t> value;
  };
  for (const Case& c :
       {Case{"0", 255, 0}, Case{"255", 255, 255}, Case{"256", 255, std::nullopt},
        Case{"0x1F", 255, 31}, Case{"0XfF", 255, 255}, Case{"0x", 255, std::nullopt},
        Case{"", 255, std::nullopt}, Case{"-1", 255, std::nullopt}, Case{"12a", 255, std::nullopt},
        Case{"0xFFFFFFFF", UINT32_MAX, UINT32_MAX},
        Case{"0x100000000", UINT32_MAX, std::nullopt}}) {
    EXPECT_EQ(ParseValue(c.text, c.max), c.value) << c.text;
  }
  EXPECT_EQ(ParseHexBytes("02 00 06"), Bytes({2, 0, 6}));
  EXPECT_EQ(ParseHexBytes("020006"), Bytes({2, 0, 6}));
  EXPECT_EQ(ParseHexBytes("a5:5A,ff"), Bytes({0xA5, 0x5A, 0xFF}));
  EXPECT_EQ(ParseHexBytes("020"), std::nullopt);
  EXPECT_EQ(ParseHexBytes("0g"), std::nullopt);
  EXPECT_EQ(ParseHexBytes(" "), std::nullopt);
}

TEST(Ports, TheFormsUsersGive) {
  struct Case {
    const char* text;
    std::optional<uint8_t> number;
    const char* path;
    const char* error;
  };
  for (const Case& c : {
           Case{"3", 3, "", ""},
           Case{"COM3", 3, "", ""},
           Case{"com12", 12, "", ""},
           Case{"\\\\.\\COM10", 10, "", ""},
           Case{"255", 255, "", ""},
           Case{"/dev/ttyUSB0", std::nullopt, "/dev/ttyUSB0", ""},
           Case{"/tmp/zq-port", std::nullopt, "/tmp/zq-port", ""},
           Case{"0", std::nullopt, "", "port 0: COM ports 1 to 255 can be used"},
           Case{"COM256", std::nullopt, "", "port COM256: COM ports 1 to 255 can be used"},
           Case{"COMx", std::nullopt, "",
                "port COMx: a COM port is named COM<n> with n from 1 to 255"},
           Case{"", std::nullopt, "", "no port given: use --port or set ZQPROBE_PORT"},
       }) {
    const auto r = ParsePortSpec(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.port.number, c.number) << c.text;
    EXPECT_EQ(r.port.path, c.path) << c.text;
  }
  EXPECT_EQ(ParsePortSpec("\\\\.\\COM10").port.Name(), "COM10");
  EXPECT_EQ(ParsePortSpec("/dev/ttyUSB0").port.Name(), "/dev/ttyUSB0");
}

TEST(Ports, ADevicePathTakesAFreePortNumberFromTheTop) {
  std::map<std::string, std::string> env;
  const EnvLookup lookup = [&](const std::string& name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(ChooseMappedPort("/dev/ttyUSB0", lookup), 255);
  env["ZQEMU_COM255"] = "/dev/other";
  env["ZQEMU_COM254"] = "";  // empty counts as unset
  EXPECT_EQ(ChooseMappedPort("/dev/ttyUSB0", lookup), 254);
  env["ZQEMU_COM17"] = "/dev/ttyUSB0";  // already mapped: reused
  EXPECT_EQ(ChooseMappedPort("/dev/ttyUSB0", lookup), 17);
  for (unsigned n = 1; n <= 255; ++n) env[PortVariable(n)] = "/dev/x" + std::to_string(n);
  EXPECT_EQ(ChooseMappedPort("/dev/ttyUSB0", lookup), std::nullopt);
}

TEST(Sentences, PortFailuresByTheChannelsFinding) {
  using link::OpenFailure;
  struct Case {
    const char* port;
    const char* device;
    OpenFailure failure;
    uint32_t baud;
    const char* sentence;
  };
  for (const Case& c : {
           Case{"COM3", "/dev/ttyS2", OpenFailure::kMissing, 115200,
                "COM3 (/dev/ttyS2): no such device; is the probe plugged in, and is this its "
                "port?"},
           Case{"COM3", "\\\\.\\COM3", OpenFailure::kBusy, 115200,
                "COM3: busy; another program holds the port (a terminal program, another "
                "zqprobe?)"},
           Case{"/dev/ttyUSB0", "/dev/ttyUSB0", OpenFailure::kNotPermitted, 115200,
                "/dev/ttyUSB0: permission denied; is the user allowed to open it (on Linux, in "
                "the dialout group)?"},
           Case{"/tmp/file", "/tmp/file", OpenFailure::kNotATerminal, 115200,
                "/tmp/file: not a serial port; is this the probe's device?"},
           Case{"COM3", "", OpenFailure::kTooManyFiles, 115200,
                "COM3: too many open files; this program (or the system) has no file left to "
                "open (the limit of ulimit -n?)"},
           Case{"COM3", "", OpenFailure::kRefused, 9600,
                "COM3: the port refused the line settings at 9600 baud; does the adapter "
                "support this rate?"},
           Case{"COM3", "", OpenFailure::kOther, 115200,
                "COM3: the port could not be opened; is it present and not in use by another "
                "program?"},
       }) {
    EXPECT_EQ(PortFailureSentence(c.port, c.device, c.failure, c.baud), c.sentence) << c.port;
  }
  // A name too long to show whole is shown by its start and its length.
  const std::string device = "/dev/" + std::string(68, 'x');
  const std::string start = device.substr(0, 60) + "... (73 characters)";
  const char* rest =
      ": name too long; a device path takes at most 4095 bytes (255 between slashes)";
  EXPECT_EQ(PortFailureSentence("COM3", device, OpenFailure::kNameTooLong, 115200),
            "COM3 (" + start + ")" + rest);
  EXPECT_EQ(PortFailureSentence(device, device, OpenFailure::kNameTooLong, 115200), start + rest);
}

TEST(Numbers, WidthsAndCounts) {
  EXPECT_EQ(HexWidth(0xFF, 0xFF), "0xFF");
  EXPECT_EQ(HexWidth(0xFF, 0xFFFF), "0x00FF");
  EXPECT_EQ(HexWidth(0xFF, 0xFFFFFFFF), "0x000000FF");
  EXPECT_EQ(Count(1, "byte"), "1 byte");
  EXPECT_EQ(Count(0, "byte"), "0 bytes");
  EXPECT_EQ(Count(2, "address", "addresses"), "2 addresses");
}

// The sub-sectors an image touches and the bytes of them it does not hold:
// what program must read before its erase and write back after it.
TEST(Image, TouchedSubSectorsAndTheBytesToKeep) {
  struct Case {
    std::vector<std::pair<uint32_t, std::size_t>> segments;  // address, length
    std::vector<uint32_t> touched;
    std::vector<std::pair<uint32_t, std::size_t>> kept;
  };
  for (const Case& c : {
           Case{{{0x0000, 128}}, {0x0000}, {}},
           Case{{{0x0005, 1}}, {0x0000}, {{0x0000, 5}, {0x0006, 122}}},
           Case{{{0x007F, 2}}, {0x0000, 0x0080}, {{0x0000, 0x7F}, {0x0081, 127}}},
           Case{{{0x0010, 16}, {0x0040, 16}}, {0x0000}, {{0, 16}, {0x20, 32}, {0x50, 48}}},
           Case{{{0x0100, 16}, {0x0400, 0x80}}, {0x0100, 0x0400}, {{0x0110, 112}}},
           Case{{{0xFF80, 128}}, {0xFF80}, {}},
           Case{{{0x0000, 0x10000}}, {}, {}},
       }) {
    Image image;
    for (const auto& [at, n] : c.segments) image.segments.push_back({at, Bytes(n, 0x11)});
    auto touched = TouchedSubSectors(image);
    if (c.segments.front().second == 0x10000) {
      EXPECT_EQ(touched.size(), 512u);
      EXPECT_TRUE(UnheldRanges(image, touched).empty());
      continue;
    }
    EXPECT_EQ(touched, c.touched);
    std::vector<std::pair<uint32_t, std::size_t>> kept;
    for (const auto& s : UnheldRanges(image, touched)) kept.emplace_back(s.address, s.data.size());
    EXPECT_EQ(kept, c.kept) << c.segments.front().first;
  }
}

TEST(Sentences, ResultCodes) {
  using std::chrono::milliseconds;
  struct Case {
    int32_t result;
    CallFacts call;
    const char* sentence;
  };
  for (const Case& c : {
           Case{ZQ_ERR_NO_ACK,
                {"HardwareValidate", 20, milliseconds(5010)},
                "COM3: no answer from the probe within 5 s; is it connected and powered?"},
           Case{ZQ_ERR_NO_ACK,
                {"CpuStop", 10, milliseconds(2505)},
                "COM3: no answer from the probe within 2.5 s; is it connected and powered?"},
           Case{ZQ_ERR_NO_ACK,
                {"MemoryReadData", 4, milliseconds(1000)},
                "COM3: no answer from the probe within 1 s; is it connected and powered?"},
           Case{ZQ_ERR_NO_ACK,
                {"CpuStep", 20, milliseconds(3)},
                "COM3: the probe refused CpuStep; is the target connected and powered?"},
           Case{ZQ_ERR_SHORT_REPLY,
                {"GetSerialID", 20, milliseconds(300), 57600},
                "COM3: the probe's reply to GetSerialID was cut short; is the baud rate (57600) "
                "right and the probe powered?"},
           Case{ZQ_ERR_WRITE,
                {"CpuGo", 20, milliseconds(250)},
                "COM3: CpuGo could not be written to the port within 250 ms; is the adapter "
                "working?"},
           Case{ZQ_ERR_TOO_LONG,
                {"MemoryWriteData", 10, milliseconds(0)},
                "COM3: MemoryWriteData was asked for more than one command carries"},
           Case{-9, {"CpuGo", 20, milliseconds(0)}, "COM3: CpuGo failed with result -9"},
           // A channel that closed itself on a failed read: the quick -1 and
           // the short reply are then no refusal and no baud rate matter.
           Case{ZQ_ERR_NO_ACK,
                {"CpuDack", 20, milliseconds(1), 115200, true},
                "COM3: the link to the probe went away during CpuDack (its port hung up or its "
                "connection dropped); is the probe still connected, and its simulator or port "
                "server still running?"},
           Case{ZQ_ERR_SHORT_REPLY,
                {"CpuDack", 20, milliseconds(20), 115200, true},
                "COM3: the link to the probe went away during CpuDack (its port hung up or its "
                "connection dropped); is the probe still connected, and its simulator or port "
                "server still running?"},
       }) {
    EXPECT_EQ(ResultSentence("COM3", c.result, c.call), c.sentence) << c.call.name;
  }
}

TEST(Text, HexDumpLines) {
  Bytes bytes(20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x3E + i);
  EXPECT_EQ(HexDump(0x0100, bytes),
            "0x0100  3E 3F 40 41 42 43 44 45  46 47 48 49 4A 4B 4C 4D  |>?@ABCDEFGHIJKLM|\n"
            "0x0110  4E 4F 50 51                                       |NOPQ|\n");
  EXPECT_EQ(HexDump(0, Bytes{0x00, 0x7F}),
            "0x0000  00 7F                                             |..|\n");
}

TEST(Text, ProgressLineShowsBytesRateAndTimeLeft) {
  using std::chrono::milliseconds;
  EXPECT_EQ(ProgressLine("program", 2048, 4096, milliseconds(1000)),
            "program [############------------]  2048/4096 B  2.0 KiB/s  0:01 left");
  EXPECT_EQ(ProgressLine("read", 0, 100, milliseconds(0)),
            "read [------------------------]  0/100 B  0 B/s  --:-- left");
  EXPECT_EQ(ProgressLine("read", 100, 100, milliseconds(500)),
            "read [########################]  100/100 B  200 B/s  0:00 left");
}

TEST(Text, JsonObjectsAreEscaped) {
  EXPECT_EQ(JsonObject()
                .Add("text", "a\"b\\c\n\x01\xE9")
                .Add("n", int64_t{-4})
                .Add("ok", true)
                .AddRaw("list", "[1,2]")
                .Text(),
            R"({"text":"a\"b\\c\n\u0001\u00e9","n":-4,"ok":true,"list":[1,2]})");
  // UTF-8 text (a source line's) as its characters, not as its bytes.
  EXPECT_EQ(JsonString("25 \xC2\xB0"
                       "C \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85 \xC2"),
            R"("25 \u00b0C \u20ac \ud83d\ude00 \u0085 \u00c2")");
}

// Swapped neighbours are one edit (optimal string alignment), unlike
// plain Levenshtein, which counts two; a swap is not edited again.
TEST(Suggestions, EditDistanceCountsASwapAsOne) {
  const struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } cases[] = {
      {"raed", "read", 1},    {"fatc", "fact", 1},      {"--prot", "--port", 1},
      {"read", "read", 0},    {"", "abc", 3},           {"abc", "", 3},
      {"ca", "abc", 3},       {"kitten", "sitting", 3}, {"infoo", "info", 1},
      {"sectr", "sector", 1}, {"abcdef", "badcfe", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
  }
}

TEST(Suggestions, TheClosestCandidateOrNoneWhenItWouldBeAGuess) {
  const std::vector<std::string> commands = {"info", "reset", "stop", "halt",  "step",   "regs",
                                             "set",  "go",    "read", "write", "program"};
  const std::vector<std::string> spaces = {"xdata", "idata", "sfr", "space0", "space1", "space2"};
  const std::vector<std::string> symbols = {"main", "fact", "pattern", "_sdcc_gsinit_startup"};
  const struct {
    const char* word;
    const std::vector<std::string>* candidates;
    const char* expected;  // nullptr: no suggestion
  } cases[] = {
      {"raed", &commands, "read"},        {"infoo", &commands, "info"},
      {"progrma", &commands, "program"},  {"prog", &commands, "program"},  // the start of a name
      {"fatc", &symbols, "fact"},         {"patern", &symbols, "pattern"},
      {"idatta", &spaces, "idata"},       {"xdat", &spaces, "xdata"},
      {"re", &commands, nullptr},    // reset, regs and read begin so
      {"space9", &spaces, nullptr},  // one edit from three
      {"frobnicate", &commands, nullptr}, {"x", &commands, nullptr},
      {"", &commands, nullptr},           {"read", &commands, "read"},
  };
  for (const auto& c : cases) {
    const auto got = Closest(c.word, *c.candidates);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got) << c.word << " gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.expected) << c.word;
    }
  }
}

}  // namespace
}  // namespace zq::cli
