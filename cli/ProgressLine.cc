#include "ProgressLine.h"

#include <chrono>
#include <cstdio>
#include <ostream>

namespace {

constexpr int kBarWidth = 30;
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

TProgressLine::TProgressLine(std::ostream& out, std::function<double()> clock)
    : out_(out), clock_(clock ? std::move(clock) : SteadySeconds), start_(clock_()) {}

std::string TProgressLine::Format(uint64_t bytes_done, uint64_t bytes_total, int64_t records,
                                  double seconds) {
  std::string text;
  char piece[64];
  if (bytes_total > 0) {
    const uint64_t done = bytes_done < bytes_total ? bytes_done : bytes_total;
    const int percent = static_cast<int>(done * 100 / bytes_total);
    const int filled = static_cast<int>(done * kBarWidth / bytes_total);
    text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "]";
    std::snprintf(piece, sizeof piece, " %3d%%", percent);
    text += piece;
  }
  std::snprintf(piece, sizeof piece, "%s%lld records", text.empty() ? "" : "  ",
                static_cast<long long>(records));
  text += piece;
  if (bytes_total == 0) {
    std::snprintf(piece, sizeof piece, "  %.1f MB", static_cast<double>(bytes_done) / 1e6);
    text += piece;
  }
  if (seconds >= kMinSeconds && bytes_done > 0) {
    const double rate = static_cast<double>(bytes_done) / seconds;
    std::snprintf(piece, sizeof piece, "  %.1f MB/s", rate / 1e6);
    text += piece;
    if (bytes_total > bytes_done) {
      text += "  " + Duration(static_cast<double>(bytes_total - bytes_done) / rate) + " left";
    }
  }
  return text;
}

void TProgressLine::Update(uint64_t bytes_done, uint64_t bytes_total, int64_t records, bool last) {
  const double now = clock_();
  if (!last && drawn_at_ >= 0 && now - drawn_at_ < kRedrawSeconds) return;
  drawn_at_ = now;
  const std::string text = Format(bytes_done, bytes_total, records, now - start_);
  out_ << '\r' << text;
  if (text.size() < width_) out_ << std::string(width_ - text.size(), ' ');
  width_ = text.size();
  out_ << std::flush;
}

void TProgressLine::Finish() {
  if (drawn_at_ >= 0) out_ << '\n' << std::flush;
  drawn_at_ = -1;
  width_ = 0;
}
