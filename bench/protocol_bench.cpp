// The service's share of one item-1 run, without the network: the four
// posts of a run answered by the protocol (two key requests, the list and the
// confirmation), from form decoding to the enciphered reply.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/cipher/crypt.h"
#include "common/protocol/words.h"
#include "common/util/jsontext.h"
#include "program/exchange/srvquery.h"
#include "publisher/service/protocol.h"

namespace {

constexpr std::string_view kKey = "T3st\"\\;$#k=y+% &@9";
const std::string kList =
    R"({"files_list": [{"name": "g-0000000042-20261214T101500Z/content.m3u", "crc": "1A2B3C4D"}, )"
    R"({"name": "g-0000000042-20261214T101500Z/content.rar", "crc": "5E6F7A8B"}, )"
    R"({"name": "g-0000000042-20261214T101500Z/rar.exe", "crc": "9C0D1E2F"}]})";

std::string KeyRequestForm() {
  using namespace morvesk::protocol;
  const nlohmann::ordered_json record = {
      {kClientIdMember, "None"},     {kMacAddressMember, "1a-2b-3c-4d-5e"},
      {kCrcFileMember, "1"},         {kClientNameMember, kClientName},
      {kClientVersionMember, "1.0"}, {kProtectKeyMember, kKey}};
  const auto enciphered =
      morvesk::crypt::EncodeString(morvesk::jsontext::WriteJsonText(record).value_or(""), kKey);
  return morvesk::srvquery::FormEncode(kQueryKey, enciphered.value_or(""), "", "");
}

// One run; false when an answer is not "OK=".
bool ProtocolRun(morvesk::service::Protocol& protocol, const std::string& keyRequest) {
  using morvesk::srvquery::FormEncode;
  using namespace morvesk::protocol;
  const auto answer = [&](const std::string& form) { return protocol.Answer(form).value; };
  const std::string listKey = answer(keyRequest);
  const std::string list =
      answer(FormEncode(kRequestFile, listKey.substr(kValueBegin.size()), "", ""));
  const std::string confirmKey = answer(keyRequest);
  const std::string confirmed =
      answer(FormEncode(kDownloadFile, confirmKey.substr(kValueBegin.size()), "", ""));
  return list.starts_with(kValueBegin) && confirmed.starts_with(kValueBegin);
}

void BM_ProtocolRun(benchmark::State& state) {
  const morvesk::service::QueryKeys keys(std::string(32, 's'));
  morvesk::service::Protocol protocol(std::string(kKey), keys, [] { return kList; });
  // Many clients, each record with its own noise: one form over and over
  // would let the branch predictor learn its escapes.
  std::vector<std::string> keyRequests;
  for (int i = 0; i < 64; ++i) keyRequests.push_back(KeyRequestForm());
  std::size_t next = 0;
  for (auto _ : state) {
    if (!ProtocolRun(protocol, keyRequests[next++ % keyRequests.size()])) {
      state.SkipWithError("a post was refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProtocolRun)->Unit(benchmark::kMicrosecond);

}  // namespace
