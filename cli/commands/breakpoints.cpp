// Breakpoints: break set ADDR..., break delete N..., break clear [SELECTOR];
// data watches: watch EXPR, watch SPACE:ADDR --bytes N.
#include <algorithm>
#include <memory>

#include "helpers.h"
#include "numbers.h"
#include "run_control.h"
#include "source.h"
#include "symbolic.h"
#include "watches.h"

namespace zq::cli {

namespace {

// "breakpoint 2 at 0x0114 <fact+0x07> util.c:8 if n == 1 (ignore 2, once)"
std::string Described(Context& c, const RecordedBreakpoint& b) {
  std::string text = "breakpoint " + std::to_string(b.number) + " at " + ShowAddress(c, b.address);
  if (const std::string line = LineOfPc(c, b.address); !line.empty()) text += " " + line;
  if (!b.condition.empty()) text += " if " + EscapeControls(b.condition);
  std::string more;
  if (b.ignore > 0) more += "ignore " + std::to_string(b.ignore);
  if (b.once) more += std::string(more.empty() ? "" : ", ") + "once";
  if (!more.empty()) text += " (" + more + ")";
  return text;
}

struct WatchArgs {
  std::string what;
  bool read = false;
  bool write = false;
  bool access = false;
  std::string condition;
  std::optional<uint32_t> bytes;
};

// watch: a numbered data watch in the lowest free slot, beside the
// breakpoints (numbered with them, listed and deleted by break list and
// break delete).
void SetWatch(Context& c, const WatchArgs& args) {
  if (int{args.read} + int{args.write} + int{args.access} > 1) {
    Usage("watch: give one of --read, --write and --access");
  }
  const uint8_t access =
      AccessBits(args.read || args.access, args.write || args.access || !args.read);
  if (!args.condition.empty() && c.source == nullptr) {
    Usage("--if needs SDCC's debug records to evaluate " + args.condition +
          " (give --symbols FILE.cdb)");
  }
  std::string error;
  auto target = WatchAddress(args.what, args.bytes.value_or(1), access, error);
  ProbeTarget t(c);
  if (!target) {
    if (args.bytes) {
      Usage("watch " + EscapeControls(args.what) +
            ": --bytes goes with SPACE:ADDR (data, idata, xdata, sfr, bit); a variable's size "
            "comes from its type");
    }
    const SourceDebug& d = NeedDebug(c, "watch EXPR");
    target = WatchExpression(d.program, t, args.what, access, error);
  }
  if (!error.empty()) Usage("watch " + EscapeControls(args.what) + ": " + error);
  if (!ProbeWatches(c.probe)) {
    throw ToolError(kExitUsage,
                    std::string(kNoWatches) + " " + target->what + " on " + c.probe.PortName());
  }
  auto list = RecordedBreakpoints(c.probe.PortName());
  auto slots = SlotsOf(c.probe.PortName());
  const auto slot = slots.User(target->address, target->watch);
  if (!slot) Usage("every breakpoint slot is taken; break delete some first");
  RecordedBreakpoint b;
  b.slot = *slot;
  b.address = target->address;
  b.where = target->what;
  b.condition = args.condition;
  b.watch = target->watch;
  b.number = NumberedBreakpoints(c.probe.PortName()) + 1;
  b.value = WatchedBytes(t, b);
  const BREAKPOINT record = RecordOf({b.slot, b.address, b.watch});
  c.probe.SetBreakPoint(std::span(&record, 1));
  list.push_back(b);
  RecordBreakpoints(c.probe.PortName(), list);
  c.out.Object()
      .Add("number", int64_t{b.number})
      .Add("slot", int64_t{b.slot})
      .Add("space", WatchSpaceName(target->watch.head2))
      .Add("address", int64_t{b.address})
      .Add("bytes", int64_t{target->watch.bytes})
      .Add("read", (access & protocol::kWatchRead) != 0)
      .Add("write", (access & protocol::kWatchWrite) != 0);
  c.out.Note(WatchDescribed(b));
}

}  // namespace

void AddBreakpointCommands(Registry& registry) {
  const auto watch = std::make_shared<WatchArgs>();
  registry
      .Command("watch",
               "Stop after an instruction that writes (or reads) a variable or data memory: a "
               "numbered watchpoint in a free breakpoint slot")
      .Positional("EXPR", watch->what,
                  "a variable, member or element (its space and size from the debug records), "
                  "or SPACE:ADDR with SPACE data (internal RAM 00-7F), idata, xdata, sfr or bit")
      .Flag("--write", watch->write, "stop on writes (the default)")
      .Flag("--read", watch->read, "stop on reads")
      .Flag("--access", watch->access, "stop on reads and writes")
      .Option("--bytes", watch->bytes, Number{1, 0xFFFF},
              "with SPACE:ADDR: how many bytes (bits of bit:) from ADDR")
      .Option("--if", "EXPR", watch->condition,
              "stop only where EXPR holds after the access (evaluated by the tool, as break "
              "set --if)")
      .Run([watch](Context& c) { SetWatch(c, *watch); });

  struct BreakArgs {
    std::vector<std::string> addresses;
    std::optional<uint32_t> slot;
    uint32_t selector = 0xFF;
    std::string condition;
    uint32_t ignore = 0;
    bool once = false;
  };
  const auto args = std::make_shared<BreakArgs>();
  registry.Group("break", "Set, delete, clear or list breakpoints");

  auto set = registry.Command(
      "break set",
      "Add numbered breakpoints, each in a free slot (one record per address: head bytes "
      "0, 1, 2 = the slot, 0, 0; value0 = value1 = ADDR; tail 0); none replaces another "
      "unless --slot asks for it");
  set.Positionals("ADDR", args->addresses, "code addresses, symbols or FILE.c:LINE");
  CodeAddressValue(set, "ADDR")
      .Option("--slot", args->slot, UpTo(0xFE),
              "put them in slots from N on (0 to 254), replacing what those slots held")
      .Option("--if", "EXPR", args->condition,
              "stop only where EXPR holds (evaluated by the tool at each arrival: a "
              "variable, a.b, p->b, a[3], *p or a number, alone or compared by ==, !=, <, <=, "
              ">, >=; ! negates)")
      .Option("--ignore", args->ignore, UpTo(0xFFFFFF), "pass the first N arrivals", "0")
      .Flag("--once", args->once, "delete it at its first stop")
      .Run([args](Context& c) {
        if (args->slot && *args->slot + args->addresses.size() - 1 > engine::kTopSlot) {
          Usage(Count(args->addresses.size(), "address", "addresses") + " from slot " +
                std::to_string(*args->slot) + " need slots beyond " +
                std::to_string(engine::kTopSlot));
        }
        if (!args->condition.empty() && c.source == nullptr) {
          Usage("--if needs SDCC's debug records to evaluate " + args->condition +
                " (give --symbols FILE.cdb)");
        }
        auto kept = RecordedBreakpoints(c.probe.PortName());
        int number = NumberedBreakpoints(c.probe.PortName());
        std::vector<RecordedBreakpoint> added;
        for (const auto& a : args->addresses) {
          RecordedBreakpoint b;
          b.address = StopAddress(c, a, "ADDR");
          b.where = EscapeControls(a);
          b.condition = args->condition;
          b.ignore = args->ignore;
          b.once = args->once;
          added.push_back(std::move(b));
        }
        if (args->slot) {
          // Asked for: these slots, whatever they held.
          for (std::size_t i = 0; i < added.size(); ++i) {
            added[i].slot = static_cast<uint8_t>(*args->slot + i);
          }
          std::erase_if(kept, [&](const RecordedBreakpoint& b) {
            return std::any_of(added.begin(), added.end(),
                               [&](const RecordedBreakpoint& n) { return n.slot == b.slot; });
          });
        } else {
          auto slots = SlotsOf(c.probe.PortName());
          for (auto& b : added) {
            const auto slot = slots.User(b.address);
            if (!slot) Usage("every breakpoint slot is taken; break delete some first");
            b.slot = *slot;
          }
        }
        std::vector<BREAKPOINT> records;
        std::string list = "[";
        std::string slots = "[";
        std::string numbers = "[";
        std::string note;
        for (auto& b : added) {
          b.number = ++number;
          records.push_back(CodeBreakpoint(b.slot, b.address));
          list += (list.size() > 1 ? "," : "") + std::to_string(b.address);
          slots += (slots.size() > 1 ? "," : "") + std::to_string(b.slot);
          numbers += (numbers.size() > 1 ? "," : "") + std::to_string(b.number);
          note += (note.empty() ? "" : "\n") + Described(c, b);
        }
        c.probe.SetBreakPoint(records);
        // What the probe now holds, for break list and the stops that hit them.
        kept.insert(kept.end(), added.begin(), added.end());
        RecordBreakpoints(c.probe.PortName(), kept);
        c.out.Object()
            .AddRaw("addresses", list + "]")
            .AddRaw("slots", slots + "]")
            .AddRaw("numbers", numbers + "]");
        c.out.Note(note);
      });

  registry.Command("break delete", "Delete breakpoints by their numbers (as break list shows)")
      .Positionals("N", args->addresses, "breakpoint numbers")
      .Run([args](Context& c) {
        auto kept = RecordedBreakpoints(c.probe.PortName());
        std::vector<uint8_t> gone;
        std::size_t watches = 0;
        for (const auto& n : args->addresses) {
          const auto number = ParseValue(n);
          const auto it = std::find_if(kept.begin(), kept.end(), [&](const RecordedBreakpoint& b) {
            return number && b.number == static_cast<int>(*number);
          });
          if (it == kept.end()) {
            Usage("no breakpoint " + EscapeControls(n) + " (break list shows them)");
          }
          gone.push_back(it->slot);
          if (it->watch) ++watches;
          kept.erase(it);
        }
        for (const uint8_t slot : gone) c.probe.KillBreakPoint(slot);
        RecordBreakpoints(c.probe.PortName(), kept);
        // Watchpoints are breakpoints too (as gdb counts them), named so
        // where they are all that went.
        c.out.Note("deleted " +
                   Count(gone.size(), watches == gone.size() ? "watchpoint" : "breakpoint"));
      });

  registry
      .Command("break clear",
               "Clear breakpoints: SELECTOR names one record by its first head byte, 0xFF every "
               "one (sent unchanged)")
      .Positional("SELECTOR", args->selector, UpTo(0xFF), "selector byte", "0xFF")
      .Run([args](Context& c) {
        const auto s = static_cast<uint8_t>(args->selector);
        c.probe.KillBreakPoint(s);
        auto kept = RecordedBreakpoints(c.probe.PortName());
        std::erase_if(kept, [&](const RecordedBreakpoint& b) { return s == 0xFF || b.slot == s; });
        RecordBreakpoints(c.probe.PortName(), kept);
        c.out.Object().Add("selector", int64_t{s});
        c.out.Note("breakpoints cleared (selector " + Hex8(s) + ")");
      });
}

}  // namespace zq::cli
