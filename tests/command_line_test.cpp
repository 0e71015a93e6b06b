// The help text of the command line: its closing part, the administrator's chat commands.
#include <gtest/gtest.h>

#include <string>

#include "app/cli.h"

namespace vq::test {
namespace {

TEST(CommandLine, HelpEndsWithTheAdministratorCommands) {
  // Each line as an operator reads it: the command with its arguments, then what it does.
  const char* const lines[] = {
      "Admin Commands (type in chat after /login):",
      "  /login <password>      Authenticate as admin",
      "  /ban <player>          Ban player by name (IP-based)",
      "  /kick <player>         Kick player without banning",
      "  /banip <ip>            Ban IP address directly",
      "  /unban <ip>            Remove IP from ban list",
      "  /listban               Show all banned IPs",
      "  /announce <message>    Set server-wide announcement",
      "  /announce              Clear announcement",
      "  /deleteuser <user_id>  Delete a user account",
      "  /resetpassword <id> <pw>  Reset user password",
      "  /userinfo <user_id>    Show user info (last login, etc.)",
      "  /listusers             List all registered users",
  };
  std::string expected = "  velquar_server --shutdown                      # Shutdown running server\n\n";
  for (const char* line : lines) expected += std::string(line) + "\n";

  const ParseOutcome help = parse_command_line({"--help"}, std::nullopt);
  EXPECT_EQ(help.exit_status, 0);
  ASSERT_GE(help.out.size(), expected.size());
  EXPECT_EQ(help.out.substr(help.out.size() - expected.size()), expected);
}

}  // namespace
}  // namespace vq::test
