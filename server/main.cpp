// morvesk-service: the playlist service as deployed (behind nginx, see
// deploy/), and its commands that publish and replicate generations of the
// file area. The demo and the tests run this same program.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/options.h"
#include "server/service.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "morvesk-service: %s\n", message.c_str());
  return 1;
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

int Publish(const std::vector<std::string>& args) {
  using namespace morvesk::server;
  std::string error;
  const auto line = ParsePublishLine(args, &error);
  if (!line) return Fail(error + "\n" + kUsage);
  const PublishResult result = PublishGeneration(line->area, line->sourceDir, line->options);
  if (!result.error.empty()) return Fail(result.error);
  std::printf("published %s\n", result.generation.c_str());
  if (!result.warning.empty())
    std::fprintf(stderr, "morvesk-service: %s\n", result.warning.c_str());
  return 0;
}

int Replicate(const std::vector<std::string>& args) {
  using namespace morvesk::server;
  std::string error;
  const auto line = ParseReplicateLine(args, &error);
  if (!line) return Fail(error + "\n" + kUsage);
  error = ReplicateArea(line->area, line->options.mirrors);
  if (!error.empty()) return Fail(error);
  std::printf("replicated %s\n", CurrentGeneration(line->area).value_or("").c_str());
  return 0;
}

// Lists a build of the program in a known builds file.
int AddKnownBuild(const std::vector<std::string>& args) {
  using namespace morvesk::server;
  std::string error;
  const auto line = ParseKnownBuildsLine(args, &error);
  if (!line) return Fail(error + "\n" + kUsage);
  const auto build = BuildOfProgram(line->program, line->version, &error);
  bool added = false;
  if (!build || !AddKnownBuild(line->file, *build, &added, &error)) return Fail(error);
  const std::string listed = KnownBuildLine(*build);
  std::printf("%s %s", added ? "added" : "already known:", listed.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvesk::server;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args == std::vector<std::string>{"--help"}) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!args.empty() && args.front() == "publish") return Publish({args.begin() + 1, args.end()});
  if (!args.empty() && args.front() == "replicate")
    return Replicate({args.begin() + 1, args.end()});
  if (!args.empty() && args.front() == "known-builds") {
    return AddKnownBuild({args.begin() + 1, args.end()});
  }
  std::string error;
  auto line = ParseCommandLine(args, &error);
  if (!line) return Fail(error + "\n" + kUsage);
  auto key = ReadProtectKeyFile(line->protectKeyFile, &error);
  if (!key) return Fail(error);
  line->setup.protectKey = std::move(*key);
  auto secret =
      line->keySecretFile.empty() ? NewKeySecret() : ReadKeySecretFile(line->keySecretFile, &error);
  if (!secret) return Fail(error.empty() ? "cannot make a key secret" : error);
  line->setup.keySecret = std::move(*secret);

  // The signals are taken by one waiting thread, not by a handler, so the
  // stop runs outside signal context. Threads started later inherit the mask.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto service = PlaylistService::Create(line->setup, &error);
  if (!service) return Fail(error);
  const auto port = service->Bind(line->listenAddress, line->port);
  if (!port)
    return Fail("cannot listen on " + line->listenAddress + " port " + std::to_string(line->port));

  std::atomic<bool> serveEnded = false;
  std::thread stopper([&service, &serveEnded, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    // A stop before the server runs would be lost, so a signal that comes
    // that early waits for it.
    while (!serveEnded && !service->Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    service->Stop();
  });
  std::fprintf(stderr, "morvesk-service listening on %s://%s:%d\n",
               line->setup.certFile.empty() ? "http" : "https", line->listenAddress.c_str(), *port);
  std::fflush(stderr);
  const bool served = service->Serve();
  serveEnded = true;
  // Wakes the waiting thread when serving ended without a signal.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::fprintf(stderr, "morvesk-service stopped\n");
  return served ? 0 : 1;
}
