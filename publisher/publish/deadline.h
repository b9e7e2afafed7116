// When a step of a publication must have ended: an instant on the steady
// clock, with the length it was set for, which messages name.
#pragma once

#include <chrono>
#include <string>

namespace morvesk::publish {

struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::seconds length;

  static Deadline In(std::chrono::seconds length) {
    return {std::chrono::steady_clock::now() + length, length};
  }
  bool Passed() const { return std::chrono::steady_clock::now() >= at; }
  // "the deadline of 300 s"
  std::string Words() const { return "the deadline of " + std::to_string(length.count()) + " s"; }
};

}  // namespace morvesk::publish
