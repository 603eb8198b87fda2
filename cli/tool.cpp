#include "tool.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <functional>
#include <optional>

#include "exports.h"
#include "files.h"
#include "intel_hex.h"
#include "numbers.h"
#include "output.h"
#include "platform.h"
#include "port.h"
#include "session.h"

namespace zq::cli {
namespace {

constexpr char kFooter[] = R"(Ports:
  --port takes a COM number (3), COM3, \\.\COM10, or on Linux a device path
  (/dev/ttyUSB0, a simulator's link); without --port, ZQPROBE_PORT is used.
Values are decimal or 0x hex.
Data spaces of read data / write data, by the probe's command pairs
(read/write) that debugger hosts use; which memory each one reaches is the
probe's matter:
  space0 (or 0x80)  commands 0x80/0x81
  space1 (or 0x82)  commands 0x82/0x83
  space2 (or 0x84)  commands 0x84/0x85
Exit codes:
  0 success, 1 probe or port failure, 2 usage error, 3 verify mismatch,
  4 file error.
)";

[[noreturn]] void Usage(const std::string& message) { throw ToolError(kExitUsage, message); }

uint32_t Value(const std::string& text, const char* what, uint32_t max) {
  const auto v = ParseValue(text, max);
  if (!v) Usage(std::string(what) + " " + text + ": give a value from 0 to " + Hex16(max));
  return *v;
}

// A code or data range that must stay inside the 16-bit address space.
void CheckRange(uint32_t address, std::size_t length) {
  if (length == 0) Usage("the length must be at least 1");
  if (address + length > kCodeSpace) {
    Usage(std::to_string(length) + " bytes at " + Hex16(address) +
          " go beyond the 64 KiB address space");
  }
}

// The read command byte of a data space; the write command is the next one.
uint8_t DataSpace(const std::string& name) {
  static constexpr std::pair<const char*, uint8_t> kSpaces[] = {
      {"space0", 0x80}, {"space1", 0x82}, {"space2", 0x84}};
  for (const auto& [spaceName, command] : kSpaces) {
    if (name == spaceName) return command;
    if (ParseValue(name, 0xFF) == command) return command;
  }
  Usage("data space " + name + ": use space0, space1 or space2 (or 0x80, 0x82, 0x84)");
}

// "A,D": the indirect-register values of the erase frames.
Session::IndirectPair ErasePair(const std::string& text) {
  const auto comma = text.find(',');
  const auto a = ParseValue(text.substr(0, comma), 0xFF);
  const auto d =
      comma == std::string::npos ? std::nullopt : ParseValue(text.substr(comma + 1), 0xFF);
  if (!a || !d) Usage("--pair " + text + ": give two byte values, for example 0x00,0x00");
  return {static_cast<uint8_t>(*a), static_cast<uint8_t>(*d)};
}

constexpr char kPairHelp[] =
    "indirect-address and indirect-data register values of the erase frames; not 0xFF,0x00, "
    "with which a sub-sector erase frame is a one-byte program write of 0x88";

std::string RangesJson(const Image& image) {
  std::string json = "[";
  for (const auto& s : image.segments) {
    if (json.size() > 1) json += ',';
    json += JsonObject()
                .Add("address", int64_t{s.address})
                .Add("length", int64_t(s.data.size()))
                .Text();
  }
  return json + "]";
}

std::string RangesText(const Image& image) {
  std::string text;
  for (const auto& s : image.segments) {
    if (!text.empty()) text += ", ";
    text += Hex16(s.address) + "-" + Hex16(s.End() - 1);
  }
  return text;
}

struct Globals {
  std::string port;
  std::string baud;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
};

// What a command needs while it runs.
struct Context {
  Session& probe;
  Output& out;
};

using Action = std::function<void(Context&)>;

// Where the parser leaves the commands' arguments; one command runs per
// invocation, so commands share the members of the same kind.
struct Args {
  std::string haltValue = "0";
  std::string haltBlock = "00 00 00 00 00 00 00 00";
  std::string haltFirst = "0";
  std::string haltSecond = "0";
  std::string steps = "1";
  std::string registerValue;
  std::string space;
  std::string address;
  std::string length;
  std::string file;
  std::string format;
  std::string bytes;
  std::string base = "0";
  bool erase = false;
  bool verify = false;
  std::string number;
  std::string pair = "0x00,0x00";
  std::vector<std::string> addresses;
  std::string selector = "0xFF";
  std::string scanValue;
};

// Writes or checks every segment of an image, with one progress bar.
void WriteImage(Context& c, const Image& image) {
  Output::Progress bar(c.out, "program", image.Size());
  std::size_t before = 0;
  for (const auto& s : image.segments) {
    c.probe.WriteCode(s.address, s.data, [&](std::size_t done) { bar.Update(before + done); });
    before += s.data.size();
  }
}

void VerifyImage(Context& c, const Image& image) {
  std::optional<uint32_t> first;
  uint8_t expected = 0;
  uint8_t found = 0;
  std::size_t differing = 0;
  {
    Output::Progress bar(c.out, "verify ", image.Size());
    std::size_t before = 0;
    for (const auto& s : image.segments) {
      const auto read = c.probe.ReadCode(s.address, s.data.size(),
                                         [&](std::size_t done) { bar.Update(before + done); });
      before += s.data.size();
      for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i] == s.data[i]) continue;
        ++differing;
        if (!first) {
          first = s.address + static_cast<uint32_t>(i);
          expected = s.data[i];
          found = read[i];
        }
      }
    }
  }
  c.out.Object().Add("verified", !first);
  if (first) {
    c.out.Object().Add("mismatch", int64_t{*first}).Add("differing", int64_t(differing));
    throw ToolError(kExitVerify, "verify failed at " + Hex16(*first) + ": the file has " +
                                     Hex8(expected) + ", the target " + Hex8(found) + " (" +
                                     std::to_string(differing) + " of " +
                                     std::to_string(image.Size()) + " bytes differ)");
  }
  c.out.Note("verified " + std::to_string(image.Size()) + " bytes");
}

// Adds the subcommands to `app`; the chosen one leaves its action in `action`.
void AddCommands(CLI::App& app, Args& args, Action& action, std::string& commandName) {
  auto command = [&](CLI::App* parent, const char* name, const char* help) {
    CLI::App* sub = parent->add_subcommand(name, help);
    return sub;
  };
  auto choose = [&](CLI::App* sub, std::string name, Action a) {
    sub->callback([&action, &commandName, name = std::move(name), a = std::move(a)] {
      action = a;
      commandName = name;
    });
  };

  // info
  choose(command(&app, "info", "Check that the probe answers; show its serial number and firmware"),
         "info", [](Context& c) {
           c.probe.HardwareValidate();
           const auto serial = c.probe.GetSerialID();
           const auto version = c.probe.GetEmulatorVer();
           std::string text(version.begin(), version.end());
           while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
           c.out.Object().Add("serial", HexString(serial)).Add("firmware", text);
           c.out.Data("probe on " + c.probe.PortName() + " answers\nserial number: " +
                      HexString(serial) + "\nfirmware version: " + text);
         });

  // Run control.
  struct Simple {
    const char* name;
    const char* help;
    void (Session::*call)();
    const char* done;
  };
  static constexpr Simple kSimple[] = {
      {"reset", "Reset the target CPU", &Session::CpuReset, "target reset"},
      {"go", "Start the target CPU", &Session::CpuGo, "target running"},
      {"stop", "Stop the target CPU", &Session::CpuStop, "target stopped"},
  };
  for (const auto& s : kSimple) {
    choose(command(&app, s.name, s.help), s.name, [s](Context& c) {
      (c.probe.*s.call)();
      c.out.Note(s.done);
    });
  }

  {
    auto& value = args.haltValue;
    auto& block = args.haltBlock;
    auto& first = args.haltFirst;
    auto& second = args.haltSecond;
    auto* sub = command(&app, "halt",
                        "Halt the target CPU (the probe may take up to 700 s to answer); the "
                        "halt values go to the probe unchanged");
    sub->add_option("--value", value, "halt value (32 bits)")->capture_default_str();
    sub->add_option("--block", block, "halt block, 8 bytes in hex")->capture_default_str();
    sub->add_option("--first", first, "first halt byte")->capture_default_str();
    sub->add_option("--second", second, "second halt byte")->capture_default_str();
    choose(sub, "halt", [&](Context& c) {
      const auto bytes = ParseHexBytes(block);
      if (!bytes || bytes->size() != 8) Usage("--block " + block + ": give 8 bytes in hex");
      std::array<uint8_t, 8> haltBlock{};
      std::copy(bytes->begin(), bytes->end(), haltBlock.begin());
      std::array<uint8_t, 4> reply{};
      const int32_t answer =
          c.probe.CpuHaltEx(Value(value, "--value", UINT32_MAX), haltBlock,
                            static_cast<uint8_t>(Value(first, "--first", 0xFF)),
                            static_cast<uint8_t>(Value(second, "--second", 0xFF)), reply);
      c.out.Object()
          .Add("answer", int64_t{answer == 0 ? ZQ_ACK : answer})
          .Add("reply", HexString(reply));
      if (answer != 0) {
        throw ToolError(kExitProbe, c.probe.PortName() + ": the probe answered the halt with " +
                                        Hex8(static_cast<uint32_t>(answer)) + " (reply " +
                                        HexBytes(reply) + ")");
      }
      c.out.Data("target halted; halt reply " + HexBytes(reply));
    });
  }

  {
    auto& count = args.steps;
    auto* sub = command(&app, "step", "Single-step the target CPU N times and show the pc");
    sub->add_option("N", count, "number of steps")->capture_default_str();
    choose(sub, "step", [&](Context& c) {
      const uint32_t n = Value(count, "N", 0xFFFF);
      for (uint32_t i = 0; i < n; ++i) c.probe.CpuStep();
      const uint16_t pc = c.probe.CpuGetPC();
      c.out.Object().Add("steps", int64_t{n}).Add("pc", int64_t{pc});
      c.out.Data("pc " + Hex16(pc) + " after " + std::to_string(n) + (n == 1 ? " step" : " steps"));
    });
  }

  choose(command(&app, "regs", "Show the program counter and the accumulator"), "regs",
         [](Context& c) {
           const uint16_t pc = c.probe.CpuGetPC();
           const uint8_t acc = c.probe.CpuGetACC();
           c.out.Object().Add("pc", int64_t{pc}).Add("acc", int64_t{acc});
           c.out.Data("pc  " + Hex16(pc) + "\nacc " + Hex8(acc));
         });

  {
    auto& value = args.registerValue;
    auto* set = command(&app, "set", "Set a register");
    set->require_subcommand(1);
    auto* pc = command(set, "pc", "Set the program counter");
    pc->add_option("VALUE", value, "new program counter")->required();
    choose(pc, "set pc", [&](Context& c) {
      const auto v = static_cast<uint16_t>(Value(value, "VALUE", 0xFFFF));
      c.probe.CpuSetPC(v);
      c.out.Object().Add("pc", int64_t{v});
      c.out.Note("pc set to " + Hex16(v));
    });
    auto* acc = command(set, "acc", "Set the accumulator");
    acc->add_option("VALUE", value, "new accumulator")->required();
    choose(acc, "set acc", [&](Context& c) {
      const auto v = static_cast<uint8_t>(Value(value, "VALUE", 0xFF));
      c.probe.CpuSetACC(v);
      c.out.Object().Add("acc", int64_t{v});
      c.out.Note("acc set to " + Hex8(v));
    });
  }

  // read code ADDR LEN / read data SPACE ADDR LEN
  {
    auto& space = args.space;
    auto& address = args.address;
    auto& length = args.length;
    auto& file = args.file;
    auto& format = args.format;
    auto* read = command(&app, "read", "Read memory: a hex dump, or a file with -o");
    read->require_subcommand(1);
    auto finish = [&](Context& c, uint32_t at, const std::vector<uint8_t>& bytes) {
      c.out.Object().Add("address", int64_t{at}).Add("length", int64_t(bytes.size()));
      if (file.empty()) {
        c.out.Object().Add("data", HexString(bytes));
        c.out.Data(HexDump(at, bytes));
        return;
      }
      const auto kind = FormatOf(file, ParseFormat(format));
      WriteFileBytes(file, kind == FileFormat::kBinary
                               ? std::string(bytes.begin(), bytes.end())
                               : WriteIntelHex(Image{{Segment{at, bytes}}}));
      c.out.Object().Add("file", file).Add("format", kind == FileFormat::kBinary ? "bin" : "hex");
      c.out.Note("read " + std::to_string(bytes.size()) + " bytes from " + Hex16(at) + " into " +
                 file);
    };
    auto output = [&](CLI::App* sub) {
      sub->add_option("-o,--output", file, "write to FILE instead of a hex dump");
      sub->add_option("--format", format, "hex or bin (default: by the file's extension)");
    };
    auto* code = command(read, "code", "Read code memory");
    code->add_option("ADDR", address, "start address")->required();
    code->add_option("LEN", length, "number of bytes")->required();
    output(code);
    choose(code, "read code", [&, finish](Context& c) {
      const uint32_t at = Value(address, "ADDR", 0xFFFF);
      const uint32_t n = Value(length, "LEN", kCodeSpace);
      CheckRange(at, n);
      c.out.Object().Add("space", "code");
      std::vector<uint8_t> bytes;
      {
        Output::Progress bar(c.out, "read", n);
        bytes = c.probe.ReadCode(at, n, [&](std::size_t done) { bar.Update(done); });
      }
      finish(c, at, bytes);
    });
    auto* data = command(read, "data", "Read a data space");
    data->add_option("SPACE", space, "space0, space1 or space2")->required();
    data->add_option("ADDR", address, "start address")->required();
    data->add_option("LEN", length, "number of bytes")->required();
    output(data);
    choose(data, "read data", [&, finish](Context& c) {
      const uint8_t readCommand = DataSpace(space);
      const uint32_t at = Value(address, "ADDR", 0xFFFF);
      const uint32_t n = Value(length, "LEN", kCodeSpace);
      CheckRange(at, n);
      c.out.Object().Add("space", space);
      finish(c, at, c.probe.ReadData(readCommand, static_cast<uint16_t>(at), n));
    });
  }

  // write code ADDR FILE|--bytes HEX / write data SPACE ADDR --bytes HEX
  {
    auto& space = args.space;
    auto& address = args.address;
    auto& file = args.file;
    auto& bytesText = args.bytes;
    auto* write = command(&app, "write", "Write bytes to memory");
    write->require_subcommand(1);
    auto bytesOf = [&](bool fileAllowed) {
      if (!bytesText.empty() && !file.empty()) Usage("give either FILE or --bytes, not both");
      if (!file.empty() && fileAllowed) return ReadFileBytes(file);
      const auto bytes = ParseHexBytes(bytesText);
      if (!bytes) Usage("--bytes: give bytes as hex digit pairs, for example \"02 00 06\"");
      return *bytes;
    };
    auto* code = command(write, "code", "Write code memory (the streamed block transfer)");
    code->add_option("ADDR", address, "start address")->required();
    code->add_option("FILE", file, "raw binary file to write");
    code->add_option("--bytes", bytesText, "bytes in hex instead of a file");
    choose(code, "write code", [&, bytesOf](Context& c) {
      const uint32_t at = Value(address, "ADDR", 0xFFFF);
      const auto bytes = bytesOf(true);
      CheckRange(at, bytes.size());
      {
        Output::Progress bar(c.out, "write", bytes.size());
        c.probe.WriteCode(at, bytes, [&](std::size_t done) { bar.Update(done); });
      }
      c.out.Object()
          .Add("space", "code")
          .Add("address", int64_t{at})
          .Add("length", int64_t(bytes.size()));
      c.out.Note("wrote " + std::to_string(bytes.size()) + " bytes of code at " + Hex16(at));
    });
    auto* data = command(write, "data", "Write a data space");
    data->add_option("SPACE", space, "space0, space1 or space2")->required();
    data->add_option("ADDR", address, "start address")->required();
    data->add_option("--bytes", bytesText, "bytes in hex")->required();
    choose(data, "write data", [&, bytesOf](Context& c) {
      const uint8_t readCommand = DataSpace(space);
      const uint32_t at = Value(address, "ADDR", 0xFFFF);
      const auto bytes = bytesOf(false);
      CheckRange(at, bytes.size());
      c.probe.WriteData(static_cast<uint8_t>(readCommand + 1), static_cast<uint16_t>(at), bytes);
      c.out.Object()
          .Add("space", space)
          .Add("address", int64_t{at})
          .Add("length", int64_t(bytes.size()));
      c.out.Note("wrote " + std::to_string(bytes.size()) + " bytes of " + space + " at " +
                 Hex16(at));
    });
  }

  // program FILE / verify FILE
  {
    auto& file = args.file;
    auto& format = args.format;
    auto& base = args.base;
    auto& erase = args.erase;
    auto& verify = args.verify;
    auto image = [&] {
      return LoadImage(file, ParseFormat(format), Value(base, "--base", 0xFFFF));
    };
    auto fileOptions = [&](CLI::App* sub) {
      sub->add_option("FILE", file, "Intel HEX, or binary (.bin, .raw, .img or --format bin)")
          ->required();
      sub->add_option("--format", format, "hex or bin (default: by the file's extension)");
      sub->add_option("--base", base, "load address of a binary file")->capture_default_str();
    };
    auto* program = command(&app, "program",
                            "Write the ranges an image holds into code memory (the streamed "
                            "block transfer)");
    fileOptions(program);
    program->add_flag("--erase", erase, "erase the whole flash first (as erase chip)");
    program->add_option("--pair", args.pair, kPairHelp)->capture_default_str();
    program->add_flag("--verify", verify,
                      "read the ranges back and compare (exit 3 on a mismatch)");
    choose(program, "program", [&, image](Context& c) {
      const Image img = image();
      c.out.Object()
          .Add("file", file)
          .Add("bytes", int64_t(img.Size()))
          .AddRaw("ranges", RangesJson(img));
      if (erase) {
        c.probe.FlashErase(ErasePair(args.pair));
        c.out.Note("flash erased");
      }
      c.out.Object().Add("erased", erase);
      const auto start = std::chrono::steady_clock::now();
      WriteImage(c, img);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(took.count()) / 1000.0);
      c.out.Note("programmed " + std::to_string(img.Size()) + " bytes (" + RangesText(img) +
                 ") in " + seconds);
      if (verify) VerifyImage(c, img);
    });
    auto* check = command(&app, "verify", "Compare code memory with the ranges an image holds");
    fileOptions(check);
    choose(check, "verify", [&, image](Context& c) {
      const Image img = image();
      c.out.Object()
          .Add("file", file)
          .Add("bytes", int64_t(img.Size()))
          .AddRaw("ranges", RangesJson(img));
      VerifyImage(c, img);
    });
  }

  // erase chip | sector N | subsector ADDR
  {
    auto& number = args.number;
    auto* erase = command(&app, "erase", "Erase flash");
    erase->require_subcommand(1);
    erase->add_option("--pair", args.pair, kPairHelp)->capture_default_str();
    erase->fallthrough();
    choose(command(erase, "chip", "Erase the whole flash"), "erase chip", [&](Context& c) {
      c.probe.FlashErase(ErasePair(args.pair));
      c.out.Note("flash erased");
    });
    auto* sector = command(erase, "sector", "Erase one 1024-byte sector (0 to 63)");
    sector->add_option("N", number, "sector number")->required();
    choose(sector, "erase sector", [&](Context& c) {
      const uint32_t n = Value(number, "N", 63);
      c.probe.SectorErase(static_cast<uint8_t>(n), ErasePair(args.pair));
      c.out.Object().Add("sector", int64_t{n});
      c.out.Note("sector " + std::to_string(n) + " (" + Hex16(n * 1024) + "-" +
                 Hex16(n * 1024 + 1023) + ") erased");
    });
    auto* sub = command(erase, "subsector", "Erase the 128-byte sub-sector at ADDR");
    sub->add_option("ADDR", number, "sub-sector address")->required();
    choose(sub, "erase subsector", [&](Context& c) {
      const auto at = static_cast<uint16_t>(Value(number, "ADDR", 0xFFFF));
      c.probe.SubSectorErase(at, ErasePair(args.pair));
      c.out.Object().Add("address", int64_t{at});
      c.out.Note("sub-sector at " + Hex16(at) + " erased");
    });
  }

  // break set ADDR... / break clear [SELECTOR]
  {
    auto& addresses = args.addresses;
    auto& selector = args.selector;
    auto* brk = command(&app, "break", "Set or clear breakpoints");
    brk->require_subcommand(1);
    auto* set = command(brk, "set",
                        "Set breakpoints: one record per address (head bytes 0, 1, 2 = its "
                        "index, 0, 0; value0 = value1 = ADDR; tail 0)");
    set->add_option("ADDR", addresses, "code addresses")->required();
    choose(set, "break set", [&](Context& c) {
      if (addresses.size() > 255) Usage("at most 255 breakpoints go in one command");
      std::vector<BREAKPOINT> records;
      std::string list = "[";
      for (const auto& a : addresses) {
        const uint32_t at = Value(a, "ADDR", 0xFFFF);
        BREAKPOINT r{};
        r.head0 = static_cast<uint8_t>(records.size());
        r.value0 = at;
        r.value1 = at;
        records.push_back(r);
        list += (list.size() > 1 ? "," : "") + std::to_string(at);
      }
      c.probe.SetBreakPoint(records);
      c.out.Object().AddRaw("addresses", list + "]");
      c.out.Note("breakpoints set: " + std::to_string(records.size()));
    });
    auto* clear = command(brk, "clear",
                          "Clear breakpoints: SELECTOR names one record by its first head byte, "
                          "0xFF every one (sent unchanged)");
    clear->add_option("SELECTOR", selector, "selector byte")->capture_default_str();
    choose(clear, "break clear", [&](Context& c) {
      const auto s = static_cast<uint8_t>(Value(selector, "SELECTOR", 0xFF));
      c.probe.KillBreakPoint(s);
      c.out.Object().Add("selector", int64_t{s});
      c.out.Note("breakpoints cleared (selector " + Hex8(s) + ")");
    });
  }

  // jtag reset | ir VALUE LEN | dr VALUE LEN
  {
    auto& value = args.scanValue;
    auto& length = args.length;
    auto* jtag = command(&app, "jtag", "JTAG scans; values and replies pass through unchanged");
    jtag->require_subcommand(1);
    choose(command(jtag, "reset", "JTAG reset"), "jtag reset", [](Context& c) {
      c.probe.JtagReset();
      c.out.Note("JTAG reset");
    });
    for (const bool ir : {true, false}) {
      auto* scan =
          command(jtag, ir ? "ir" : "dr", ir ? "Instruction-register scan" : "Data-register scan");
      scan->add_option("VALUE", value, "scan value (32 bits)")->required();
      scan->add_option("LEN", length, "length byte; the reply has this many bytes")->required();
      choose(scan, ir ? "jtag ir" : "jtag dr", [&, ir](Context& c) {
        const auto reply = c.probe.JtagScan(ir, Value(value, "VALUE", UINT32_MAX),
                                            static_cast<uint8_t>(Value(length, "LEN", 0xFF)));
        c.out.Object().Add("reply", HexString(reply));
        c.out.Data("reply: " + (reply.empty() ? std::string("(none)") : HexBytes(reply)));
      });
    }
  }
}

// The library's port number for what the user gave.
uint8_t ResolvePort(const std::string& given, std::string& name) {
  std::string text = given;
  if (text.empty()) {
    const char* env = std::getenv("ZQPROBE_PORT");
    if (env != nullptr) text = env;
  }
  const auto parsed = ParsePortSpec(text);
  if (!parsed.error.empty()) Usage(parsed.error);
  name = parsed.port.Name();
  if (parsed.port.number) return *parsed.port.number;
  uint8_t port = 0;
  std::string error;
  if (!MapDevicePath(parsed.port.path, port, error)) Usage(error);
  return port;
}

}  // namespace

int RunTool(int argc, char** argv) {
  CLI::App app{"zqprobe: program, dump, erase and debug an 8051 target through the ZQ-PROBE"};
  app.require_subcommand(1);
  app.fallthrough();
  Globals g;
  app.add_option("-p,--port", g.port, "the probe's port (see Ports below)");
  app.add_option("--baud", g.baud, "baud rate of the line (default 115200)");
  app.add_flag("-q,--quiet", g.quiet, "no progress bar and no notes; data and errors only");
  app.add_flag("-v,--verbose", g.verbose, "trace each library call with its arguments and result");
  app.add_flag("--json", g.json, "print one JSON object for the command on standard output");
  Args args;
  Action action;
  std::string commandName;
  AddCommands(app, args, action, commandName);
  app.footer(kFooter);  // after the subcommands, which would inherit it

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help (of the tool or of a subcommand) exits with 0, every usage error
    // with kExitUsage.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  std::FILE* out = DivertLibraryOutput();

  Output output(out, g.json, g.quiet, StderrIsTerminal());
  output.Object().Add("command", commandName);
  int code = kExitOk;
  std::string error;
  try {
    std::string name;
    const uint8_t port = ResolvePort(g.port, name);
    output.Object().Add("port", name);
    uint32_t baud = 115200;
    if (!g.baud.empty()) {
      const auto b = ParseValue(g.baud);
      if (!b || *b == 0) Usage("--baud " + g.baud + ": give a baud rate such as 115200");
      baud = *b;
      SetBaudRate(baud);
      if (g.verbose) std::fprintf(stderr, "zqemu: SetBaudRate(%u)\n", baud);
    }
    Session session(port, name, baud, g.verbose);
    Context context{session, output};
    action(context);
  } catch (const ToolError& e) {
    code = e.ExitCode();
    error = e.what();
    std::fprintf(stderr, "zqprobe: %s\n", error.c_str());
  }
  output.Finish(code, error);
  std::fclose(out);
  return code;
}

}  // namespace zq::cli
