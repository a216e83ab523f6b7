// The progress line the command line draws on a terminal during a run:
//   [##########                    ]  33%  120000 records  58.3 MB/s  0:12 left
// or, for input of unknown size (a pipe):
//   120000 records  12.0 MB  58.3 MB/s
// Redrawn in place (carriage return) at most ten times a second, and always
// for the last report. MB are 10^6 bytes. The line never wraps: on a
// terminal narrower than the whole line it shows fewer parts (a shorter bar,
// then no bar, no rate, no record count) and leaves the last column free.
#ifndef CLI_PROGRESSLINE_H_
#define CLI_PROGRESSLINE_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

class TProgressLine {
 public:
  // Draws on `out`. `clock` gives seconds from any fixed point; the default
  // is the system's monotonic clock. The rate is measured from construction.
  // `width` gives the terminal's columns at each drawing (0: no limit); the
  // default asks the system about the standard error stream.
  explicit TProgressLine(std::ostream& out, std::function<double()> clock = {},
                         std::function<int()> width = {});
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Shows the state after `bytes_done` of `bytes_total` input bytes (0: size
  // unknown) and `records` records; `last` forces a redraw.
  void Update(uint64_t bytes_done, uint64_t bytes_total, int64_t records, bool last = false);

  // Ends the line, if one was drawn, so later output starts on a fresh one.
  void Finish();

  // The text of one state, without the carriage return; `seconds` is the
  // time since the start. With `width` above 0, at most width - 1 characters.
  static std::string Format(uint64_t bytes_done, uint64_t bytes_total, int64_t records,
                            double seconds, int width = 0);

 private:
  std::ostream& out_;
  std::function<double()> clock_;
  std::function<int()> width_of_;
  double start_;
  double drawn_at_ = -1;  // time of the last drawing, -1 before the first
  size_t width_ = 0;      // of the last line drawn, to blank what is left of it
};

#endif  // CLI_PROGRESSLINE_H_
