// morvesk-service: the playlist service as deployed (behind nginx, see
// deploy/), and its commands that publish and replicate generations of the
// file area. The demo and the tests run this same program.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "publisher/service/core.h"
#include "publisher/service/fastcgi.h"
#include "publisher/service/front.h"
#include "publisher/service/https.h"
#include "publisher/service/options.h"

namespace {

// Says why on standard error; the exit status of a failed command.
int ExitWithError(const std::string& message) {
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

int Publish(const morvesk::service::PublishLine& line) {
  using namespace morvesk::service;
  std::string error;
  morvesk::publish::Publication publication;
  if (!morvesk::publish::PublishGeneration(line.area, line.sourceDir, line.options, &publication,
                                           &error)) {
    return ExitWithError(error);
  }
  std::printf("published %s\n", publication.generation.c_str());
  if (!publication.warning.empty()) {
    std::fprintf(stderr, "morvesk-service: %s\n", publication.warning.c_str());
  }
  return 0;
}

int Replicate(const morvesk::service::PublishLine& line) {
  using namespace morvesk::service;
  std::string error;
  if (!morvesk::publish::ReplicateArea(line.area, line.options, &error)) {
    return ExitWithError(error);
  }
  std::printf("replicated %s\n",
              morvesk::publish::CurrentGeneration(line.area).value_or("").c_str());
  return 0;
}

// Lists a build of the program in a known builds file.
int AddKnownBuild(const morvesk::service::KnownBuildsLine& line) {
  using namespace morvesk::service;
  std::string error;
  KnownBuild build;
  bool added = false;
  if (!BuildOfProgram(line.program, line.version, &build, &error) ||
      !AddKnownBuild(line.file, build, &added, &error)) {
    return ExitWithError(error);
  }
  const std::string listed = KnownBuildLine(build);
  std::printf("%s %s", added ? "added" : "already known:", listed.c_str());
  return 0;
}

// Runs front until SIGINT or SIGTERM stops it, or it ends by itself; the
// exit status. The signals are taken by one waiting thread, not by a
// handler, so the stop runs outside signal context; they must be blocked
// before any other thread starts (threads inherit the mask).
int ServeUntilSignal(const sigset_t& signals, morvesk::service::Front& front) {
  std::atomic<bool> serveEnded = false;
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    // A stop before serving begins would be lost, so a signal that comes
    // that early waits for it.
    while (!serveEnded && !front.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    front.Stop();
  });
  const bool served = front.Serve();
  serveEnded = true;
  // Wakes the waiting thread when serving ended without a signal.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::fprintf(stderr, "morvesk-service stopped\n");
  return served ? 0 : 1;
}

// The front the command line chose, on core.
bool OpenFront(const morvesk::service::ServeLine& line, morvesk::service::ServiceCore& core,
               std::unique_ptr<morvesk::service::Front>* front, std::string* error) {
  using namespace morvesk::service;
  if (!line.fastcgi.socket.empty()) {
    std::unique_ptr<FastCgiFront> fastcgi;
    if (!FastCgiFront::Open(line.fastcgi, core, &fastcgi, error)) return false;
    *front = std::move(fastcgi);
    return true;
  }
  std::unique_ptr<HttpsFront> https;
  if (!HttpsFront::Open(line.https, core, line.core.filesDir, &https, error)) return false;
  *front = std::move(https);
  return true;
}

int Serve(morvesk::service::ServeLine& line) {
  using namespace morvesk::service;
  std::string error;
  if (!ReadProtectKeyFile(line.protectKeyFile, &line.core.protectKey, &error)) {
    return ExitWithError(error);
  }
  const bool haveSecret = line.keySecretFile.empty()
                              ? NewKeySecret(&line.core.keySecret, &error)
                              : ReadKeySecretFile(line.keySecretFile, &line.core.keySecret, &error);
  if (!haveSecret) return ExitWithError(error);

  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::unique_ptr<ServiceCore> core;
  std::unique_ptr<Front> front;
  if (!ServiceCore::Create(line.core, &core, &error) || !OpenFront(line, *core, &front, &error)) {
    return ExitWithError(error);
  }
  std::fprintf(stderr, "morvesk-service listening on %s\n", front->Where().c_str());
  std::fflush(stderr);
  return ServeUntilSignal(signals, *front);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morvesk::service;
  ServiceCommand command;
  std::string error;
  if (!ParseServiceCommand({argv + 1, argv + argc}, &command, &error)) return ExitWithError(error);
  switch (command.command) {
    case Command::kHelp:
      std::fputs(command.help.c_str(), stdout);
      return 0;
    case Command::kPublish:
      return Publish(command.publish);
    case Command::kReplicate:
      return Replicate(command.publish);
    case Command::kAddKnownBuild:
      return AddKnownBuild(command.knownBuilds);
    case Command::kServe:
      break;
  }
  return Serve(command.serve);
}
