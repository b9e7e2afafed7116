// What a run does: the command line and the optional configuration file.
// Failures: false, with the reason in *error (plain text for the operator's log).
//
// The configuration file is one JSON object; every member is optional and
// no other member is accepted (a misspelt one is an error, not a default):
//   "sources"                 list of https/http addresses or file paths,
//                             in order of precedence (relative paths are
//                             taken from the configuration file's folder)
//   "archiver"                the file published as rar.exe: a Windows x64
//                             console program (windows_program.h)
//   "allow_any_archiver"      true lifts that check, for tests whose
//                             stand-in archivers run on POSIX; default false
//   "ca_bundle"               PEM file of the authorities trusted for https
//                             sources; default: the system's
//   "max_failed_share"        the run fails when more than this share of the
//                             sources fail; 0 to 1, default 0.5
//   "files_per_folder"        most playlists in one archive folder, default 500
//   "list_variants"           "best": content.m3u lists each channel's best
//                             variant (the default); "all": every variant
//   "max_source_bytes"        size cap of one source, default 64 MiB
//   "max_redirects"           default 5
//   "connect_timeout_seconds" default 15
//   "wait_timeout_seconds"    longest silence of a source, default 30
//   "total_timeout_seconds"   longest fetch of a source, default 600
//   "max_source_entries"      a source with more streams fails, default 200,000
//   "max_entries"             most streams of a run, default 1,000,000: a
//                             source that would take the run past it fails
//   "max_growth"              nothing is published when the new content.rar is
//                             more than this many times the current one's,
//                             default 4; --force publishes it anyway
//   "mirrors"                 other machines' areas that get each publication
//                             before this area switches (DEST as for
//                             morvesk-service publish --mirror); default none
//   "publish_deadline_seconds" how long a publication may take, its wait for
//                             the area included (publish.h), default 300
//   "allow_private_addresses" true lets sources and stream checks reach
//                             loopback, private and other inward addresses;
//                             default false (address_rule.h)
//   "textfile_dir"            folder of node_exporter's textfile collector,
//                             where each run leaves its figures
//                             (glance/textfile.h); default Debian's,
//                             /var/lib/prometheus/node-exporter
//   "status_group"            the group status.html is given (mode 0640),
//                             so that nginx's workers may read it; the
//                             aggregator must be a member. Default: its own
// Stream checks (check_streams.h), off unless asked for:
//   "check_streams"           true: check every stream before writing
//   "state_dir"               folder of the checks' memory between runs;
//                             without it every run counts as the first
//   "probe_concurrency"       checks in flight, default 256
//   "probe_per_host"          requests in flight to one host, default 4
//   "probe_timeout_seconds"   one attempt's whole chain, default 15
//   "probe_retries"           retries of a transient result, default 1
//   "probe_budget_seconds"    all the checks of a run, default 1,800: those
//                             not done by then are kept as unchecked
//   "probe_min_bytes"         media bytes that make a stream alive, 65536
//   "probe_memory_mib"        memory the bodies of the checks in flight may
//                             take together (playlists are read whole), 64
//   "probe_user_agent"        sent when the entry names none
//   "dead_after_runs"         consecutive dead runs before a stream is left
//                             out, default 2
//   "drop_after_runs_without_alive"  runs without alive before a transient
//                             or certificate stream is left out, default 14
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "publisher/aggregator/checks/probe.h"
#include "publisher/aggregator/checks/probe_policy.h"
#include "publisher/aggregator/fetch.h"
#include "publisher/aggregator/outputs.h"
#include "publisher/aggregator/peer_rules.h"
#include "publisher/publish/publish.h"

namespace morvesk::aggregator {

// The folder Debian's prometheus-node-exporter reads textfiles from.
inline constexpr char kDefaultTextfileDir[] = "/var/lib/prometheus/node-exporter";

struct Config {
  std::vector<std::string> sources;
  std::string archiver;
  bool allowAnyArchiver = false;
  std::string outDir;
  std::string publishArea;  // empty: do not publish
  // Where each publication goes first (publisher/publish/replicate.h).
  std::vector<std::string> mirrors;
  std::chrono::seconds publishDeadline = publish::kDefaultDeadline;
  double maxFailedShare = 0.5;
  OutputLayout layout;
  FetchLimits limits;
  // For the sources and the stream checks alike.
  PeerRules peers;
  bool checkStreams = false;
  std::string stateDir;  // empty: no memory between runs
  ProbeSettings probe;
  PublishRules rules;
  std::string textfileDir = kDefaultTextfileDir;
  std::string statusGroup;  // empty: the aggregator's own

  // What a run takes in and what it lets through to the publication area.
  std::size_t maxSourceEntries = 200000;
  std::size_t maxEntries = 1000000;
  double maxGrowth = 4;
  bool force = false;
};

// Reads a configuration file into *config: when the file cannot be read or
// holds what is not described above.
bool LoadConfigFile(const std::string& file, Config* config, std::string* error);

// The arguments after the program name: --config is read first, then --source adds to its sources
// and --mirror to its mirrors, --archiver, --ca-bundle, --state, --textfile-dir and
// --status-group replace its values, --check-streams turns the checks on and --force lets a large
// growth be published. When they ask for --help, *help gets the text and nothing else is read.
// Fails for an unknown or incomplete command line (the reason followed by the help), a bad
// configuration file, or no --out.
bool ParseCommandLine(const std::vector<std::string>& args, Config* config, std::string* help,
                      std::string* error);

}  // namespace morvesk::aggregator
