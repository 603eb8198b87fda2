// JTAG scans: jtag reset, jtag ir VALUE LEN, jtag dr VALUE LEN.
#include <memory>

#include "helpers.h"
#include "numbers.h"

namespace zq::cli {

void AddJtagCommands(Registry& registry) {
  struct JtagArgs {
    uint32_t value = 0;
    uint32_t length = 0;
  };
  const auto args = std::make_shared<JtagArgs>();
  registry.Group("jtag", "JTAG scans; values and replies pass through unchanged");
  registry.Command("jtag reset", "JTAG reset").Run([](Context& c) {
    c.probe.JtagReset();
    c.out.Note("JTAG reset");
  });
  for (const bool ir : {true, false}) {
    registry
        .Command(ir ? "jtag ir" : "jtag dr",
                 ir ? "Instruction-register scan" : "Data-register scan")
        .Positional("VALUE", args->value, UpTo(UINT32_MAX), "scan value (32 bits)")
        .Positional("LEN", args->length, UpTo(0xFF), "length byte; the reply has this many bytes")
        .Run([args, ir](Context& c) {
          const auto reply = c.probe.JtagScan(ir, args->value, static_cast<uint8_t>(args->length));
          c.out.Object().Add("reply", HexString(reply));
          c.out.Data("reply: " + (reply.empty() ? std::string("(none)") : HexBytes(reply)));
        });
  }
}

}  // namespace zq::cli
