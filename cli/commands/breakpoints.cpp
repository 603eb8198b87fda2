// Breakpoints: break set ADDR..., break clear [SELECTOR].
#include <algorithm>
#include <memory>

#include "helpers.h"
#include "numbers.h"
#include "source.h"
#include "symbolic.h"

namespace zq::cli {

void AddBreakpointCommands(Registry& registry) {
  struct BreakArgs {
    std::vector<std::string> addresses;
    uint32_t slot = 0;
    uint32_t selector = 0xFF;
  };
  const auto args = std::make_shared<BreakArgs>();
  registry.Group("break", "Set or clear breakpoints");

  auto set = registry.Command(
      "break set",
      "Set breakpoints: one record per address, in slots from --slot on (head bytes "
      "0, 1, 2 = the slot, 0, 0; value0 = value1 = ADDR; tail 0); each replaces what its "
      "slot held");
  set.Positionals("ADDR", args->addresses, "code addresses or symbols");
  CodeAddressValue(set, "ADDR")
      .Option("--slot", args->slot, UpTo(0xFF),
              "slot of the first address (0 to 253; 254 is go --until's)", "0")
      .Run([args](Context& c) {
        // Slot 0xFF is kept free (break clear's 0xFF clears every slot), and
        // 0xFE is go --until's, which it overwrites and clears.
        constexpr uint32_t kLastSlot = kTemporarySlot - 1;
        const uint32_t first = args->slot;
        if (first == kTemporarySlot || first == 0xFF) {
          Usage("--slot " + HexWidth(first, 0xFF) + ": slots 0 to " + std::to_string(kLastSlot) +
                " are for breakpoints; " + HexWidth(kTemporarySlot, 0xFF) +
                " is go --until's temporary one and " + HexWidth(0xFF, 0xFF) +
                " the selector that clears every slot");
        }
        if (first + args->addresses.size() - 1 > kLastSlot) {
          Usage(Count(args->addresses.size(), "address", "addresses") + " from slot " +
                std::to_string(first) + " need slots beyond " + std::to_string(kLastSlot));
        }
        std::vector<BREAKPOINT> records;
        std::vector<RecordedBreakpoint> recorded;
        std::string list = "[";
        std::string slots = "[";
        std::string note;
        for (const auto& a : args->addresses) {
          const uint16_t at = CodeAddress(c, a, "ADDR");
          const auto slot = static_cast<uint8_t>(first + records.size());
          BREAKPOINT r{};
          r.head0 = slot;
          r.value0 = at;
          r.value1 = at;
          records.push_back(r);
          recorded.push_back({slot, at, EscapeControls(a)});
          list += (list.size() > 1 ? "," : "") + std::to_string(at);
          slots += (slots.size() > 1 ? "," : "") + std::to_string(slot);
          note += "\nbreakpoint at " + Hex16(at) + " in slot " + std::to_string(slot);
        }
        c.probe.SetBreakPoint(records);
        // What the probe now holds, for break list and the stops that hit them.
        auto kept = RecordedBreakpoints(c.probe.PortName());
        std::erase_if(kept, [&](const RecordedBreakpoint& b) {
          return std::any_of(recorded.begin(), recorded.end(),
                             [&](const RecordedBreakpoint& n) { return n.slot == b.slot; });
        });
        kept.insert(kept.end(), recorded.begin(), recorded.end());
        RecordBreakpoints(c.probe.PortName(), kept);
        c.out.Object().AddRaw("addresses", list + "]").AddRaw("slots", slots + "]");
        c.out.Note("set " + Count(records.size(), "breakpoint") +
                   ", each replacing what its slot held (the probe cannot list them):" + note);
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
