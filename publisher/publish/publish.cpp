#include "publisher/publish/publish.h"

#include <algorithm>
#include <optional>

#include "common/protocol/file_list.h"
#include "common/util/failure.h"
#include "common/util/filetools/crc_text.h"
#include "publisher/publish/arealock.h"
#include "publisher/publish/filearea.h"
#include "publisher/publish/pruning.h"
#include "publisher/publish/replicate.h"
#include "publisher/publish/sourcefiles.h"

namespace morvesk::publish {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

// Copies the files into folder, read-only, and lists them in list order with
// their CRC text taken from the copies.
bool CopyAndList(const std::vector<SourceFile>& files, const fs::path& folder,
                 const std::string& generation, std::vector<protocol::ListedFile>* list,
                 std::string* error) {
  std::vector<std::string> names;
  for (const SourceFile& file : files) {
    std::string why;
    if (!CopyReadOnly(file.path, folder / file.name, &why)) {
      return Fail(error, "cannot copy " + Printable(file.path.string()) + ": " + why);
    }
    names.push_back(file.name);
  }
  for (const std::string& name : ListOrder(std::move(names))) {
    const auto crc = filetools::crc32((folder / name).string());
    if (!crc) return Fail(error, "cannot read the copy of " + name);
    list->push_back({generation + "/" + name, *crc});
  }
  return true;
}

bool Flush(const fs::path& path, std::string* error) {
  std::string why;
  return SyncToDisk(path, &why) ||
         Fail(error, "cannot flush " + path.string() + " to disk: " + why);
}

// Writes the list under its own name in a folder of its own beside the
// current one (rsync then gives it the same name on a mirror), on disk before
// anything points at it; *next is the file.
bool WriteNextList(const fs::path& area, const std::string& generation,
                   const std::vector<protocol::ListedFile>& list, fs::path* next,
                   std::string* error) {
  const fs::path folder = area / (kListTempPrefix + generation);
  *next = folder / kCurrentListName;
  const auto text = protocol::WriteFileList(list);
  std::error_code failure;
  std::string why;
  if (!text) {
    *error = "cannot write the list of " + generation + ": a name is not valid UTF-8";
  } else if (fs::create_directory(folder, failure); failure) {
    *error = "cannot create " + folder.string() + ": " + failure.message();
  } else if (!WriteNewFile(*next, *text, &why)) {
    *error = "cannot write the list of " + generation + " to " + next->string() + ": " + why;
  } else {
    return true;
  }
  RemoveQuietly(folder);
  return false;
}

// Renames the written list into place: the switch readers see all at once.
bool SwitchList(const fs::path& area, const fs::path& next, std::string* error) {
  std::error_code failure;
  fs::rename(next, area / kCurrentListName, failure);
  if (failure) {
    return Fail(error, "cannot switch the list of " + area.string() + ": " + failure.message());
  }
  RemoveQuietly(next.parent_path());
  return true;
}

// Renames the finished folder to its name, flushed to disk on both sides.
bool MoveIntoPlace(const fs::path& incoming, const fs::path& target, std::string* error) {
  if (!Flush(incoming, error)) return false;
  std::error_code failure;
  fs::rename(incoming, target, failure);
  if (failure) {
    return Fail(error, "cannot move " + incoming.string() + " into place: " + failure.message());
  }
  return Flush(target.parent_path(), error);
}

// Makes the generation folder from files, on disk, and its list; on failure
// nothing of it is left in the area.
bool MakeGeneration(const fs::path& area, const std::vector<SourceFile>& files,
                    const std::string& generation, std::vector<protocol::ListedFile>* list,
                    std::string* error) {
  const fs::path incoming = area / (kIncomingPrefix + generation);
  std::error_code failure;
  fs::create_directory(incoming, failure);
  if (failure) return Fail(error, "cannot create " + incoming.string() + ": " + failure.message());
  if (CopyAndList(files, incoming, generation, list, error) &&
      MoveIntoPlace(incoming, area / generation, error)) {
    return true;
  }
  RemoveQuietly(incoming);
  return false;
}

// A publication once its generation is made: how far it got, for undoing it.
struct Attempt {
  const fs::path& area;
  const PublishOptions& options;
  std::optional<std::string> serving;  // the current generation before it
  std::string generation;
  fs::path next;  // the new list, until it is in place
  Sent sent;
  std::size_t switched = 0;  // mirrors switched to the generation
};

// Copies the generation to every mirror, then switches each, and this area last.
bool SwitchEveryMachine(Attempt& attempt, const Deadline& deadline, std::string* error) {
  const auto& mirrors = attempt.options.mirrors;
  if (!mirrors.empty() &&
      (!SendGenerations(attempt.area, mirrors, deadline, &attempt.sent, error) ||
       !SendList(attempt.next, mirrors, deadline, &attempt.switched, error))) {
    return false;
  }
  if (attempt.serving) MarkRetired(attempt.area, *attempt.serving);
  return SwitchList(attempt.area, attempt.next, error);
}

std::string Named(const std::optional<std::string>& generation) {
  return generation.value_or("no generation");
}

// "the primary serves g-1, mirror A serves g-2, mirror B serves g-1", where
// stuck are the switched mirrors that could not be switched back.
std::string WhoServesWhat(const Attempt& attempt, const std::vector<std::string>& stuck) {
  std::string text = "the primary serves " + Named(attempt.serving);
  const auto& mirrors = attempt.options.mirrors;
  const auto& served = attempt.sent.served;
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    const bool switched = i < attempt.switched;
    const bool left = std::find(stuck.begin(), stuck.end(), mirrors[i]) != stuck.end();
    const std::string serves = switched && left    ? attempt.generation
                               : switched          ? Named(attempt.serving)
                               : i < served.size() ? Named(served[i])
                                                   : "what it served";
    text += ", mirror " + mirrors[i] + " serves " + serves;
  }
  return text;
}

// Gives the switched mirrors this area's list again, each tried; the ones
// that cannot take it, and why.
std::vector<std::string> SwitchBack(const Attempt& attempt, const Deadline& deadline,
                                    std::string* why) {
  const auto& mirrors = attempt.options.mirrors;
  std::vector<std::string> stuck;
  for (std::size_t i = 0; i < attempt.switched; ++i) {
    std::size_t back = 0;
    std::string failure = "the primary has no list to switch it back to";
    if (attempt.serving &&
        SendList(attempt.area / kCurrentListName, {mirrors[i]}, deadline, &back, &failure)) {
      continue;
    }
    stuck.push_back(mirrors[i]);
    *why += (why->empty() ? "" : "; ") + failure;
  }
  return stuck;
}

// Removes the generation from this area and from the mirrors it reached;
// what is left where.
std::string RemoveGenerationEverywhere(const Attempt& attempt, const Deadline& deadline) {
  RemoveQuietly(attempt.area / attempt.generation);
  const auto& mirrors = attempt.options.mirrors;
  const std::vector<std::string> reached(mirrors.begin(), mirrors.begin() + attempt.sent.reached);
  std::string left;
  if (reached.empty() ||
      RemoveGeneration(attempt.area, attempt.generation, reached, deadline, &left)) {
    return "";
  }
  return "; " + left + " (the next publication removes it)";
}

// After a failure: the mirrors switched to the new generation are given this
// area's list again, and the generation is removed wherever it went unless a
// machine still serves it. What every machine serves now, in words.
std::string Undo(const Attempt& attempt) {
  const Deadline deadline = Deadline::In(attempt.options.deadline);
  RemoveQuietly(attempt.next.parent_path());
  std::string why;
  const std::vector<std::string> stuck = SwitchBack(attempt, deadline, &why);
  if (stuck.empty()) {
    return "no machine switched to " + attempt.generation +
           (attempt.serving ? ", " + *attempt.serving + " keeps serving" : "") +
           RemoveGenerationEverywhere(attempt, deadline);
  }
  return "machines now serve different generations: " + WhoServesWhat(attempt, stuck) +
         " (not switched back: " + why + "); publish again once every mirror answers";
}

// After the switch: the flush that keeps it across a crash, and the tidying
// here and on the mirrors; what went wrong, as a warning.
std::string Tidy(const Attempt& attempt) {
  std::string warning;
  if (!Flush(attempt.area, &warning)) {
    warning = "switched to " + attempt.generation + ", which a crash may undo: " + warning;
  }
  RemoveStale(attempt.area, attempt.generation, attempt.options.grace);
  std::string untidy;
  if (!PruneGenerations(attempt.area, attempt.options.mirrors,
                        Deadline::In(attempt.options.deadline), &untidy)) {
    warning += (warning.empty() ? "" : "; ") + untidy;
  }
  return warning;
}

bool CheckMirrors(const fs::path& area, const std::vector<std::string>& mirrors,
                  std::string* error) {
  return std::all_of(mirrors.begin(), mirrors.end(),
                     [&](const std::string& mirror) { return CheckMirror(mirror, area, error); });
}

}  // namespace

// The new name is taken before anything is removed, so a sequence number a
// mirror may still serve is not made again.
bool PublishGeneration(const fs::path& area, const fs::path& sourceDir,
                       const PublishOptions& options, Publication* publication,
                       std::string* error) {
  const Deadline deadline = Deadline::In(options.deadline);
  if (!CheckMirrors(area, options.mirrors, error)) return false;
  std::error_code failure;
  fs::create_directories(area, failure);
  if (failure) {
    return Fail(error, "cannot create the area " + area.string() + ": " + failure.message());
  }
  AreaLock lock;
  std::vector<SourceFile> files;
  if (!lock.Take(area, deadline, error) ||
      !SourceFiles(sourceDir, options.exclude, &files, error)) {
    return false;
  }
  Attempt attempt{
      area, options, CurrentGeneration(area), NextGenerationName(GenerationsOldestFirst(area)), {},
      {},   0};
  // Room first: a full disk must not keep what the grace period let go.
  RemoveStale(area, attempt.serving, options.grace);
  std::vector<protocol::ListedFile> list;
  if (!MakeGeneration(area, files, attempt.generation, &list, error)) return false;
  if (!WriteNextList(area, attempt.generation, list, &attempt.next, error)) {
    RemoveQuietly(area / attempt.generation);
    return false;
  }
  if (!SwitchEveryMachine(attempt, deadline, error)) {
    return Fail(error, "not published: " + *error + "; " + Undo(attempt));
  }
  publication->generation = attempt.generation;
  publication->warning = Tidy(attempt);
  return true;
}

bool ReplicateArea(const fs::path& area, const PublishOptions& options, std::string* error) {
  const Deadline deadline = Deadline::In(options.deadline);
  if (!CheckMirrors(area, options.mirrors, error)) return false;
  if (options.mirrors.empty()) return Fail(error, "no mirror given");
  AreaLock lock;
  if (!lock.Take(area, deadline, error)) return false;
  if (!CurrentGeneration(area)) {
    return Fail(error, "the area " + area.string() + " has no current list");
  }
  Sent sent;
  std::size_t switched = 0;
  return SendGenerations(area, options.mirrors, deadline, &sent, error) &&
         SendList(area / kCurrentListName, options.mirrors, deadline, &switched, error) &&
         PruneGenerations(area, options.mirrors, deadline, error);
}

}  // namespace morvesk::publish
