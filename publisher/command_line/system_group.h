// A group of this system named on a publisher's command line: the group an
// instance's socket is given (--socket-group), and the group the
// aggregator's status page is given (--status-group), nginx's workers' both.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <sys/types.h>

#include <string>

namespace morvesk::command_line {

// The id of the group name; fails when there is no such group. An empty
// name gives -1, which chown and fchown take as no change: the process's
// own group stays.
bool SystemGroupId(const std::string& name, gid_t* id, std::string* error);

}  // namespace morvesk::command_line
