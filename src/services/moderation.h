#pragma once
// Administrator commands typed in the chat. One table names every command word, the reply to a
// command given without its argument, its help lines and who may give it; the chat dispatch
// and the command line's help both read it.
#include <string>

namespace vq {

// The help lines of the administrator commands, in the table's order: two blanks, the command
// as typed padded to one column, then what it does. Lines joined by line feeds, none at the end.
std::string admin_commands_help();

}  // namespace vq
