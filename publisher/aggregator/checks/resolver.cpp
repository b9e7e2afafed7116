#include "publisher/aggregator/checks/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace morvesk::aggregator {
namespace {

std::string NumericText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  const void* bytes =
      address->sa_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
          : &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  return inet_ntop(address->sa_family, bytes, text, sizeof text) ? text : "";
}

std::vector<std::string> Addresses(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    auto text = NumericText(entry->ai_addr);
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

std::optional<std::string> LiteralAddress(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string text(host);
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
      inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    return text;
  }
  return std::nullopt;
}

Resolver::Resolver(std::size_t threads, std::function<void()> wake)
    : most_(std::max<std::size_t>(threads, 1)), wake_(std::move(wake)) {}

Resolver::~Resolver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    names_.clear();
  }
  asked_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Resolver::Ask(std::string name) {
  {
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
    // Started as names come, up to the most.
    if (threads_.size() < most_) threads_.emplace_back([this] { LookUp(); });
  }
  asked_.notify_one();
}

std::vector<Resolver::Answer> Resolver::TakeAnswers() {
  std::lock_guard lock(mutex_);
  return std::exchange(answers_, {});
}

void Resolver::LookUp() {
  for (;;) {
    std::string name;
    {
      std::unique_lock lock(mutex_);
      asked_.wait(lock, [this] { return stopping_ || !names_.empty(); });
      if (stopping_) return;
      name = std::move(names_.front());
      names_.pop_front();
    }
    auto addresses = Addresses(name);
    {
      std::lock_guard lock(mutex_);
      answers_.push_back({std::move(name), std::move(addresses)});
    }
    wake_();
  }
}

}  // namespace morvesk::aggregator
