#include "cli/ProgressLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "zd/os/ZdOsFile.h"
#include "zd/os/ZdOsSystem.h"

namespace {

constexpr int kBarWidth = 30;
constexpr int kShortBarWidth = 10;
constexpr double kRedrawSeconds = 0.1;
// Too little measured to give a rate or a time left.
constexpr double kMinSeconds = 0.2;

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Duration(double seconds) {
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

TProgressLine::TProgressLine(std::ostream& out, std::function<double()> clock,
                             std::function<int()> width)
    : out_(out),
      clock_(clock ? std::move(clock) : SteadySeconds),
      width_of_(width ? std::move(width) : [] { return ZdOsTerminalWidth(ZdOsStandardError()); }),
      start_(clock_()) {}

std::string TProgressLine::Format(uint64_t bytes_done, uint64_t bytes_total, int64_t records,
                                  double seconds, int width) {
  char piece[64];
  // The parts, each with the two blanks that part it from the one before.
  std::string percent, amount, rate, left;
  int filled = 0;  // of kBarWidth
  if (bytes_total > 0) {
    const uint64_t done = bytes_done < bytes_total ? bytes_done : bytes_total;
    std::snprintf(piece, sizeof piece, " %3d%%", static_cast<int>(done * 100 / bytes_total));
    percent = piece;
    filled = static_cast<int>(done * kBarWidth / bytes_total);
  }
  std::snprintf(piece, sizeof piece, "  %lld records", static_cast<long long>(records));
  std::string count = piece;
  if (bytes_total == 0) {
    std::snprintf(piece, sizeof piece, "  %.1f MB", static_cast<double>(bytes_done) / 1e6);
    amount = piece;
  }
  if (seconds >= kMinSeconds && bytes_done > 0) {
    const double per_second = static_cast<double>(bytes_done) / seconds;
    std::snprintf(piece, sizeof piece, "  %.1f MB/s", per_second / 1e6);
    rate = piece;
    if (bytes_total > bytes_done) {
      left = "  " + Duration(static_cast<double>(bytes_total - bytes_done) / per_second) + " left";
    }
  }
  auto bar = [&](int columns) {
    if (bytes_total == 0) return std::string();
    const int shown = filled * columns / kBarWidth;
    return "[" + std::string(shown, '#') + std::string(columns - shown, ' ') + "]";
  };
  // From the whole line to the fewest parts; the first that fits is shown.
  const std::string candidates[] = {
      bar(kBarWidth) + percent + count + amount + rate + left,
      bar(kShortBarWidth) + percent + count + amount + rate + left,
      percent + count + amount + rate + left,
      percent + count + amount + left,
      percent + left,
      bytes_total > 0 ? percent : count,
  };
  const size_t room = width > 0 ? static_cast<size_t>(width - 1) : std::string::npos;
  for (const std::string& candidate : candidates) {
    // Without a bar the line starts with the blanks before the percentage
    // or the count.
    const size_t start = candidate.find_first_not_of(' ');
    const std::string text = start == std::string::npos ? candidate : candidate.substr(start);
    if (text.size() <= room && !text.empty()) return text;
  }
  const std::string& fewest = candidates[5];
  return fewest.substr(fewest.find_first_not_of(' '), room);
}

void TProgressLine::Update(uint64_t bytes_done, uint64_t bytes_total, int64_t records, bool last) {
  const double now = clock_();
  if (!last && drawn_at_ >= 0 && now - drawn_at_ < kRedrawSeconds) return;
  drawn_at_ = now;
  // Asked at each drawing: the terminal may have been resized.
  const int columns = width_of_();
  const std::string text = Format(bytes_done, bytes_total, records, now - start_, columns);
  out_ << '\r' << text;
  // Blanks over what is left of a longer line, without passing the last
  // column of a terminal that has become narrower.
  size_t blank_to = width_;
  if (columns > 0) blank_to = std::min(blank_to, static_cast<size_t>(columns - 1));
  if (text.size() < blank_to) out_ << std::string(blank_to - text.size(), ' ');
  width_ = text.size();
  out_ << std::flush;
}

void TProgressLine::Finish() {
  if (drawn_at_ >= 0) out_ << '\n' << std::flush;
  drawn_at_ = -1;
  width_ = 0;
}
