#include "sfr_decode.h"

#include "numbers.h"

namespace zq::cli {
namespace {

// The names of a register's bits, bit 7 first; empty where a bit has none.
using BitNames = std::array<const char*, 8>;

std::string SetBits(uint8_t value, const BitNames& names) {
  std::string out;
  for (unsigned i = 0; i < 8; ++i) {
    if ((value & (0x80u >> i)) == 0 || names[i][0] == '\0') continue;
    if (!out.empty()) out += ' ';
    out += names[i];
  }
  return out.empty() ? "-" : out;
}

// One timer's nibble of TMOD.
std::string TimerMode(unsigned timer, unsigned nibble) {
  std::string out = "timer " + std::to_string(timer) + ": mode " + std::to_string(nibble & 3u) +
                    ((nibble & 4u) != 0 ? " counter" : " timer");
  if ((nibble & 8u) != 0) out += " GATE";
  return out;
}

constexpr BitNames kTcon = {"TF1", "TR1", "TF0", "TR0", "IE1", "IT1", "IE0", "IT0"};
constexpr BitNames kScon = {"", "", "SM2", "REN", "TB8", "RB8", "TI", "RI"};
constexpr BitNames kIe = {"EA", "", "ET2", "ES", "ET1", "EX1", "ET0", "EX0"};
constexpr BitNames kIp = {"", "", "PT2", "PS", "PT1", "PX1", "PT0", "PX0"};
constexpr BitNames kPsw = {"CY", "AC", "F0", "RS1", "RS0", "OV", "F1", "P"};
constexpr BitNames kT2con = {"TF2", "EXF2", "RCLK", "TCLK", "EXEN2", "TR2", "C/T2", "CP/RL2"};
constexpr BitNames kPcon = {"SMOD", "", "", "", "GF1", "GF0", "PD", "IDL"};

}  // namespace

std::vector<SfrLine> DecodeSfrs(const std::array<uint8_t, 0x80>& sfr) {
  const auto at = [&](unsigned address) { return sfr[address - 0x80u]; };
  std::vector<SfrLine> out;
  const auto plain = [&](const char* name, unsigned address) {
    out.push_back({name, at(address), {}});
  };
  const auto bits = [&](const char* name, unsigned address, const BitNames& names) {
    out.push_back({name, at(address), SetBits(at(address), names)});
  };
  plain("p0", 0x80);
  plain("p1", 0x90);
  plain("p2", 0xA0);
  plain("p3", 0xB0);
  plain("sp", 0x81);
  plain("dpl", 0x82);
  plain("dph", 0x83);
  const uint8_t psw = at(0xD0);
  const std::string bank = "bank " + std::to_string(psw >> 3 & 3u);
  out.push_back({"psw", psw, (psw & ~0x18u) == 0 ? bank : SetBits(psw, kPsw) + ", " + bank});
  plain("acc", 0xE0);
  plain("b", 0xF0);
  bits("pcon", 0x87, kPcon);
  bits("tcon", 0x88, kTcon);
  const uint8_t tmod = at(0x89);
  out.push_back({"tmod", tmod, TimerMode(1, tmod >> 4) + "; " + TimerMode(0, tmod & 0x0Fu)});
  plain("tl0", 0x8A);
  plain("th0", 0x8C);
  plain("tl1", 0x8B);
  plain("th1", 0x8D);
  bits("t2con", 0xC8, kT2con);
  plain("rcap2l", 0xCA);
  plain("rcap2h", 0xCB);
  plain("tl2", 0xCC);
  plain("th2", 0xCD);
  const uint8_t scon = at(0x98);
  out.push_back({"scon", scon, "mode " + std::to_string(scon >> 6) + ", " + SetBits(scon, kScon)});
  plain("sbuf", 0x99);
  bits("ie", 0xA8, kIe);
  bits("ip", 0xB8, kIp);
  return out;
}

std::string SfrText(const std::vector<SfrLine>& lines) {
  std::string out;
  for (const SfrLine& l : lines) {
    if (!out.empty()) out += '\n';
    std::string name = l.name;
    name.resize(7, ' ');
    out += name + Hex8(l.value);
    if (!l.about.empty()) out += "  " + l.about;
  }
  return out;
}

}  // namespace zq::cli
