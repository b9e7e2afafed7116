#include "publisher/command_line/system_group.h"

#include <grp.h>

#include <vector>

namespace morvesk::command_line {

bool SystemGroupId(const std::string& name, gid_t* id, std::string* error) {
  if (name.empty()) {
    *id = static_cast<gid_t>(-1);
    return true;
  }
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  const int failed = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (failed != 0 || found == nullptr) {
    *error = "there is no group " + name;
    return false;
  }
  *id = found->gr_gid;
  return true;
}

}  // namespace morvesk::command_line
