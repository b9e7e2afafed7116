#include "publisher/aggregator/checks/host_turns.h"

#include <algorithm>
#include <utility>

namespace morvesk::aggregator {

HostTurns::HostTurns(std::size_t perHost, Resolver* resolver)
    : perHost_(std::max<std::size_t>(perHost, 1)), resolver_(resolver) {}

void HostTurns::Add(std::size_t check, const std::string& name, bool atFront) {
  auto [entry, fresh] = names_.try_emplace(name);
  if (fresh) {
    if (const auto literal = LiteralAddress(name)) {
      Resolved(&entry->second, {*literal});
      entry->second.addresses.clear();  // nothing for libcurl to look up
    } else {
      resolver_->Ask(name);
    }
  }
  Place(&entry->second, check, atFront);
}

void HostTurns::Place(Name* name, std::size_t check, bool atFront) {
  if (!name->answered) {
    name->parked.emplace_back(check, atFront);
  } else if (!name->line) {
    notFound_.push_back(check);
  } else {
    if (atFront) {
      name->line->waiting.push_front(check);
    } else {
      name->line->waiting.push_back(check);
    }
    MarkReady(name->line);
  }
}

void HostTurns::Resolved(Name* name, std::vector<std::string> addresses) {
  name->answered = true;
  // Names whose addresses are the same set meet at the lowest of them.
  if (!addresses.empty()) {
    name->line = &lines_[*std::min_element(addresses.begin(), addresses.end())];
  }
  name->addresses = std::move(addresses);
  for (const auto& [check, atFront] : std::exchange(name->parked, {})) {
    Place(name, check, atFront);
  }
}

std::vector<std::size_t> HostTurns::TakeNotFound() {
  for (auto& answer : resolver_->TakeAnswers()) {
    const auto name = names_.find(answer.name);
    if (name != names_.end()) Resolved(&name->second, std::move(answer.addresses));
  }
  return std::exchange(notFound_, {});
}

std::optional<HostTurns::Turn> HostTurns::Next() {
  while (!ready_.empty()) {
    auto* line = ready_.front();
    ready_.pop_front();
    line->listed = false;
    if (line->waiting.empty() || line->inFlight >= perHost_) continue;
    const auto check = line->waiting.front();
    line->waiting.pop_front();
    ++line->inFlight;
    MarkReady(line);
    return Turn{check, line};
  }
  return std::nullopt;
}

void HostTurns::Ended(Line* line) {
  --line->inFlight;
  MarkReady(line);
}

const std::vector<std::string>& HostTurns::AddressesOf(const std::string& name) const {
  static const std::vector<std::string> kNone;
  const auto found = names_.find(name);
  return found == names_.end() ? kNone : found->second.addresses;
}

void HostTurns::Clear() {
  ready_.clear();
  for (auto& [key, line] : lines_) {
    line.waiting.clear();
    line.listed = false;
  }
  for (auto& [key, name] : names_) name.parked.clear();
}

void HostTurns::MarkReady(Line* line) {
  if (line->listed || line->waiting.empty() || line->inFlight >= perHost_) return;
  line->listed = true;
  ready_.push_back(line);
}

}  // namespace morvesk::aggregator
