// Breakpoints: break set ADDR..., break delete N..., break clear [SELECTOR].
#include <algorithm>
#include <memory>

#include "helpers.h"
#include "numbers.h"
#include "run_control.h"
#include "source.h"
#include "symbolic.h"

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

}  // namespace

void AddBreakpointCommands(Registry& registry) {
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
        for (const auto& n : args->addresses) {
          const auto number = ParseValue(n);
          const auto it = std::find_if(kept.begin(), kept.end(), [&](const RecordedBreakpoint& b) {
            return number && b.number == static_cast<int>(*number);
          });
          if (it == kept.end()) {
            Usage("no breakpoint " + EscapeControls(n) + " (break list shows them)");
          }
          gone.push_back(it->slot);
          kept.erase(it);
        }
        for (const uint8_t slot : gone) c.probe.KillBreakPoint(slot);
        RecordBreakpoints(c.probe.PortName(), kept);
        c.out.Note("deleted " + Count(gone.size(), "breakpoint"));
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
