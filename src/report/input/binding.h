#pragma once
// Binding an input's documents to hosts. Who a run is for comes from the
// collector (the file's name, --host), never from what a node wrote: a
// document's own name is shown beside, and only an input that no collector
// name binds (a combined output, standard input without --host) is
// self-named.

#include <optional>
#include <string>
#include <vector>

#include "report/input/input_parser.h"
#include "report/model/fleet.h"

namespace corvane::report {

/// What the collector says of one input: its path, the host name it binds
/// (none: its documents name their own hosts, it is self-named), whether it
/// has the name of a remote audit's combined output, and its time.
struct InputOrigin {
  std::string file;
  std::optional<std::string> bound;
  UtcTime collected;
  bool combined_name = false;  ///< several documents in it are a combined output, not bad input of the bound host
};

/// The host name the collector gives an input: the file name without its
/// extension (and a ".error" before it) unless that is a default report
/// name, else host; invalid UTF-8 bytes of a file name are written \xNN.
std::optional<std::string> collector_name(const std::string& file, const std::optional<std::string>& host);

/// True for the name a remote audit's combined output has: a ".tsv" file
/// (the audit's report name) that is not in a run directory.
bool is_combined_name(const std::string& file);

/// The runs of one input's documents. A bound input is its host's alone: a
/// second document is bad input, unless the input has a combined output's
/// name. Otherwise (a combined output, standard input without --host, a
/// default report name without --host) each document names its own host and
/// the runs are self-named. A document without results is a host not
/// audited.
Result<std::vector<HostRun>, InputError> bind_runs(std::vector<InputDoc> docs, const InputOrigin& origin);

}  // namespace corvane::report
