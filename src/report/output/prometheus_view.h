#pragma once
// The node_exporter textfile-collector form of the fleet view.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform.h"
#include "report/model/fleet.h"
#include "output_sink.h"
#include "result.h"

namespace corvane::report {

/// A label value escaped as the exposition format requires (\\, \", \n).
std::string label_escape(std::string_view value);

/// A label value from input text as the file holds it: `visible_name`
/// (bytes that are not UTF-8 and every control shown as \xNN or \uNNNN,
/// the backslash doubled, so that distinct texts stay distinct series and a
/// value stays on one line), then `label_escape`.
std::string label_value(std::string_view text);

/// A sample value: a count.
std::string sample_value(std::uint64_t n);

/// A sample value: seconds since the epoch, exact to the nanosecond on
/// either side of 1970.
std::string seconds_value(const UtcTime& t);

/// The one writer of the exposition format: families with HELP and TYPE,
/// samples of the current family with their labels escaped as input text.
class Exposition {
 public:
  /// Writes into sink, handing the text on between samples.
  explicit Exposition(OutputSink& sink) : out_(sink.buffer()), sink_(sink) {}
  /// Starts a gauge family; the name and help are the program's own.
  void family(std::string_view name, std::string_view help);
  /// One sample of the current family: label names are the program's own,
  /// their values input text; value from `sample_value` or `seconds_value`.
  void sample(std::initializer_list<std::pair<std::string_view, std::string_view>> labels, std::string_view value);

 private:
  std::string& out_;
  OutputSink& sink_;
  std::string family_;
};

/// The metric families, each with HELP and TYPE lines.
Result<std::string> render_prometheus(const Fleet& fleet);
/// The same families, handed to sink as they are written.
Result<Unit> render_prometheus(const Fleet& fleet, OutputSink& sink);

}  // namespace corvane::report
