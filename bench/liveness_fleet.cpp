// The stream fleet of bench/liveness.sh: writes a playlist of STREAMS
// streams on HOSTS loopback hosts with the mix of kinds a public list has,
// the class each should end in, then serves them until it is killed.
//   liveness_fleet PORT DELAY_MS STREAMS HOSTS DIR [SEGMENT_FILE AUDIO_FILE]
// DIR/fleet.m3u, DIR/expected.tsv (address TAB class), DIR/own-headers.txt
// (the addresses of streams that play only with their own headers), DIR/ready
// once listening. With real media files, checkers that decode can play it.
// FLEET_LARGE_SEGMENTS and FLEET_SLOW_MILLISECONDS in the environment set the
// length of the "large" kind's playlist and how late it comes
// (bench/probe_memory.sh).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fleet_server.h"

namespace {

using morvesk::test::FleetKind;

// Per hundred streams: 65 HLS chains that play, 10 dead, 5 blocked,
// 5 stalling, 15 of other kinds, seven of them HLS chains that play only
// with their own headers, one kind for each form sources write them in.
const char* KindOf(int i) {
  static const char* const playing[] = {"master", "media", "abspath", "noext", "endlist"};
  static const char* const dead[] = {"404", "410", "seg404", "var404", "html", "empty"};
  static const char* const blocked[] = {"403", "451"};
  static const char* const stalling[] = {"stall", "segstall"};
  static const char* const other[] = {"ts",    "audio", "flaky",   "slow",    "redirect",
                                      "500",   "ts",    "ua",      "referer", "vlcopt",
                                      "attrs", "pipe",  "piperaw", "kodi",    "ts"};
  const int slot = i % 100, turn = i / 100;
  if (slot < 65) return playing[(slot + turn) % 5];
  if (slot < 75) return dead[(slot + turn) % 6];
  if (slot < 80) return blocked[(slot + turn) % 2];
  if (slot < 85) return stalling[(slot + turn) % 2];
  return other[slot - 85];
}

const char* ExpectedClass(const std::string& kind) {
  for (const FleetKind& known : morvesk::test::FleetKinds()) {
    if (kind == known.name) return known.expectedClass;
  }
  return "?";
}

std::string HostOf(int i, int hosts) {
  const int h = i % hosts;
  return "127.10." + std::to_string(h / 250) + "." + std::to_string(h % 250 + 1);
}

std::string Bytes(const char* file) {
  std::ostringstream bytes;
  bytes << std::ifstream(file, std::ios::binary).rdbuf();
  return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 8) {
    std::fprintf(stderr, "usage: liveness_fleet PORT DELAY_MS STREAMS HOSTS DIR [SEGMENT AUDIO]\n");
    return 2;
  }
  const int port = std::stoi(argv[1]), streams = std::stoi(argv[3]), hosts = std::stoi(argv[4]);
  const std::string dir = argv[5];
  std::ofstream playlist(dir + "/fleet.m3u"), expected(dir + "/expected.tsv"),
      ownHeaders(dir + "/own-headers.txt");
  playlist << "#EXTM3U\n";
  for (int i = 0; i < streams; ++i) {
    const std::string kind = KindOf(i), id = "s" + std::to_string(i), host = HostOf(i, hosts);
    playlist << morvesk::test::FleetEntry(kind, id, host, port);
    const auto address = morvesk::test::FleetAddress(kind, id, host, port);
    expected << address << "\t" << ExpectedClass(kind) << "\n";
    if (!morvesk::test::FleetOwnHeaders(kind).empty()) ownHeaders << address << "\n";
  }
  playlist.close();
  expected.close();
  ownHeaders.close();
  morvesk::test::FleetOptions options;
  options.port = port;
  options.delayMilliseconds = std::stoi(argv[2]);
  if (const char* large = std::getenv("FLEET_LARGE_SEGMENTS")) {
    options.largeSegments = std::stoi(large);
  }
  if (const char* slow = std::getenv("FLEET_SLOW_MILLISECONDS")) {
    options.slowMilliseconds = std::stoi(slow);
  }
  if (argc == 8) {
    options.segment = Bytes(argv[6]);
    options.audio = Bytes(argv[7]);
  }
  morvesk::test::FleetServer fleet(options);
  if (!fleet.StartError().empty()) {
    std::fprintf(stderr, "%s\n", fleet.StartError().c_str());
    return 1;
  }
  std::ofstream(dir + "/ready") << "ready\n";
  for (;;) pause();
}
