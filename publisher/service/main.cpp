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

#include "publisher/service/fastcgi.h"
#include "publisher/service/options.h"
#include "publisher/service/service.h"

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
  if (!morvesk::publish::ReplicateArea(line.area, line.options.mirrors, &error)) {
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

// Runs server (its Serve, Running and Stop) until SIGINT or SIGTERM stops it,
// or it ends by itself; the exit status. The signals are taken by one
// waiting thread, not by a handler, so the stop runs outside signal context;
// they must be blocked before any other thread starts (threads inherit the
// mask).
template <typename Server>
int ServeUntilSignal(const sigset_t& signals, Server& server) {
  std::atomic<bool> serveEnded = false;
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    // A stop before serving begins would be lost, so a signal that comes
    // that early waits for it.
    while (!serveEnded && !server.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.Stop();
  });
  const bool served = server.Serve();
  serveEnded = true;
  // Wakes the waiting thread when serving ended without a signal.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::fprintf(stderr, "morvesk-service stopped\n");
  return served ? 0 : 1;
}

void SayListening(const std::string& where) {
  std::fprintf(stderr, "morvesk-service listening on %s\n", where.c_str());
  std::fflush(stderr);
}

int ServeFastCgi(const sigset_t& signals, const morvesk::service::ServeLine& line,
                 morvesk::service::PlaylistService& service) {
  using namespace morvesk::service;
  std::string error;
  std::unique_ptr<FastCgiFront> front;
  if (!FastCgiFront::Open(line.fastcgi, service.ScriptProtocol(), line.setup.maxRequestBytes,
                          &front, &error)) {
    return ExitWithError(error);
  }
  SayListening("fastcgi:" + line.fastcgi.socket.string());
  return ServeUntilSignal(signals, *front);
}

int ServeHttp(const sigset_t& signals, const morvesk::service::ServeLine& line,
              morvesk::service::PlaylistService& service) {
  std::string error;
  int port = 0;
  if (!service.Bind(line.listenAddress, line.port, &port, &error)) return ExitWithError(error);
  SayListening((line.setup.certFile.empty() ? "http://" : "https://") + line.listenAddress + ":" +
               std::to_string(port));
  return ServeUntilSignal(signals, service);
}

int Serve(morvesk::service::ServeLine& line) {
  using namespace morvesk::service;
  std::string error;
  if (!ReadProtectKeyFile(line.protectKeyFile, &line.setup.protectKey, &error)) {
    return ExitWithError(error);
  }
  const bool haveSecret =
      line.keySecretFile.empty()
          ? NewKeySecret(&line.setup.keySecret, &error)
          : ReadKeySecretFile(line.keySecretFile, &line.setup.keySecret, &error);
  if (!haveSecret) return ExitWithError(error);

  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::unique_ptr<PlaylistService> service;
  if (!PlaylistService::Create(line.setup, &service, &error)) return ExitWithError(error);
  return line.fastcgi.socket.empty() ? ServeHttp(signals, line, *service)
                                     : ServeFastCgi(signals, line, *service);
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
