#include "publisher/aggregator/checks/body_budget.h"

#include <algorithm>

namespace morvesk::aggregator {
namespace {

void Remove(std::deque<std::size_t>* list, std::size_t holder) {
  const auto found = std::find(list->begin(), list->end(), holder);
  if (found != list->end()) list->erase(found);
}

template <typename Waiting>
auto Find(Waiting& waiting, std::size_t holder) {
  return std::find_if(waiting.begin(), waiting.end(),
                      [holder](const auto& entry) { return entry.holder == holder; });
}

}  // namespace

BodyBudget::BodyBudget(std::size_t bytes) : budget_(bytes) {}

bool BodyBudget::MayGrow(std::size_t holder, std::size_t more) {
  if (held_ + more <= budget_ || order_.empty() || order_.front() == holder) return true;
  if (const auto found = Find(waiting_, holder); found != waiting_.end()) {
    found->more = more;
  } else {
    waiting_.push_back({holder, more});
  }
  return false;
}

void BodyBudget::Holds(std::size_t holder, std::size_t bytes) {
  if (bytes == 0) return Forget(holder);
  const auto [found, fresh] = holders_.try_emplace(holder, 0);
  held_ = held_ - found->second + bytes;
  found->second = bytes;
  if (fresh) order_.push_back(holder);
}

void BodyBudget::Ended(std::size_t holder) {
  Forget(holder);
  if (const auto found = Find(waiting_, holder); found != waiting_.end()) waiting_.erase(found);
}

void BodyBudget::Forget(std::size_t holder) {
  const auto found = holders_.find(holder);
  if (found == holders_.end()) return;
  held_ -= found->second;
  holders_.erase(found);
  Remove(&order_, holder);
}

std::optional<std::size_t> BodyBudget::NextToGoOn() {
  auto next = order_.empty() ? waiting_.end() : Find(waiting_, order_.front());
  if (next == waiting_.end() && !waiting_.empty() && held_ + waiting_.front().more <= budget_) {
    next = waiting_.begin();
  }
  if (next == waiting_.end()) return std::nullopt;
  const auto holder = next->holder;
  waiting_.erase(next);
  return holder;
}

bool BodyBudget::Waits(std::size_t holder) const {
  return Find(waiting_, holder) != waiting_.end();
}

}  // namespace morvesk::aggregator
