#include "gang.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "format.h"
#include "numbers.h"

namespace zq::cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// One line per probe on standard error, redrawn in place.
class ProgressBoard {
 public:
  ProgressBoard(const std::vector<GangTarget>& targets, bool shown) : shown_(shown) {
    std::size_t width = 0;
    for (const auto& t : targets) width = std::max(width, t.name.size());
    for (const auto& t : targets) {
      std::string name = t.name;
      name.resize(width, ' ');
      names_.push_back(name);
      lines_.emplace_back("waiting");
    }
  }
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;
  ~ProgressBoard() {
    std::lock_guard lock(mutex_);
    if (drawn_) Draw();
  }

  void Set(std::size_t row, std::string text, bool now = false) {
    std::lock_guard lock(mutex_);
    lines_[row] = std::move(text);
    if (!shown_) return;
    const auto t = Clock::now();
    if (!now && drawn_ && t - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = t;
    Draw();
  }

 private:
  // Under the lock: every line, over the ones drawn before.
  void Draw() {
    std::string text;
    if (drawn_) text += "\x1b[" + std::to_string(lines_.size()) + "A";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      text += "\r\x1b[K" + names_[i] + "  " + lines_[i] + "\n";
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  bool shown_;
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<std::string> lines_;
  bool drawn_ = false;
  Clock::time_point lastDraw_;
};

struct ProbeResult {
  std::string serial = "-";
  int code = kExitOk;
  std::string text;  // the last thing the command said, or its error
  std::string json;  // the probe's own JSON object
  std::chrono::milliseconds took{0};
};

// The text a per-probe output wrote into its temporary file.
std::string Captured(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

ProbeResult RunOne(const CommandInfo& command, const GangTarget& target,
                   const GangSettings& settings, ProgressBoard& board, std::size_t row) {
  ProbeResult r;
  const auto start = Clock::now();
  const std::unique_ptr<std::FILE, FileCloser> capture(std::tmpfile());
  if (!capture) {
    r.code = kExitFile;
    r.text = "no temporary file for the probe's output";
    return r;
  }
  // The probe's notes and progress go to its line and its result, not to
  // standard error, where the probes would write over each other.
  Output out(capture.get(), settings.json, false, ProgressMode::kNever, false);
  std::string lastNote;
  out.SetHooks(
      [&](std::string_view label, std::size_t done, std::size_t total) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        board.Set(row, ProgressLine(label, done, total, elapsed), done == total);
      },
      [&](std::string_view text) { lastNote = text; });
  out.Object().Add("command", command.path).Add("port", target.name);
  std::string error;
  try {
    Session session(target.port, target.name, settings.baud, settings.trace);
    board.Set(row, "asking for the serial number");
    r.serial = HexString(session.GetSerialID());
    if (command.path != "info") out.Object().Add("serial", r.serial);  // info adds its own
    Context context{session, out, settings.symbols, settings.baud, settings.trace};
    command.action(context);
  } catch (const ToolError& e) {
    r.code = e.ExitCode();
    error = e.what();
  } catch (const std::bad_alloc&) {
    r.code = kExitFile;
    error = "out of memory";
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  out.Finish(r.code, error);
  const std::string text = Captured(capture.get());
  if (settings.json) {
    r.json = LastLine(text);
  }
  const std::string said = LastLine(text).empty() || settings.json ? lastNote : LastLine(text);
  // A stop ends every probe's command at its next safe point; the row says
  // how far each got (an interrupted sentence says so itself).
  const bool interrupted = r.code == kExitInterrupted;
  r.text = r.code == kExitOk ? (said.empty() ? "ok" : said)
           : interrupted     ? error
                             : "failed: " + error;
  board.Set(row, r.code == kExitOk ? "done" : interrupted ? "interrupted" : "failed", true);
  return r;
}

std::string Seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

// Columns padded to their widest cell; the last one left as it is.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell = row[i];
      if (i + 1 < row.size()) cell.resize(widths[i] + 2, ' ');
      text += cell;
    }
    text += "\n";
  }
  return text;
}

}  // namespace

bool RunsOnSeveralProbes(const std::string& path) {
  return path == "program" || path == "verify" || path == "info" || path.rfind("erase ", 0) == 0;
}

void RunOnEveryProbe(const CommandInfo& command, const std::vector<GangTarget>& targets,
                     const GangSettings& settings, Output& out) {
  std::vector<ProbeResult> results(targets.size());
  {
    ProgressBoard board(targets, settings.progress && !settings.json);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const auto run = [&, i] { results[i] = RunOne(command, targets[i], settings, board, i); };
      try {
        threads.emplace_back(run);
      } catch (const std::system_error&) {
        run();  // no thread to be had: this probe in turn
      }
    }
    for (auto& t : threads) t.join();
  }
  int worst = kExitOk;
  std::size_t failed = 0;
  std::vector<std::vector<std::string>> rows{{"port", "serial", "result", "time"}};
  std::string json = "[";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& r = results[i];
    worst = std::max(worst, r.code);
    if (r.code != kExitOk) ++failed;
    rows.push_back({targets[i].name, r.serial, r.text, Seconds(r.took)});
    if (json.size() > 1) json += ',';
    json += r.json.empty() ? "{}" : r.json;
  }
  out.Object().AddRaw("probes", json + "]");
  out.Data(Table(rows));
  if (worst != kExitOk) {
    throw ToolError(worst, std::to_string(failed) + " of " + std::to_string(targets.size()) +
                               (targets.size() == 1 ? " probe" : " probes") + " failed");
  }
}

}  // namespace zq::cli
