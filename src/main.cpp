// Start-up order and exit statuses.
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/web_door.h"
#include "scramble/node_runtime.h"
#include "scramble/service.h"
#include "server/asio_shell.h"
#include "server/cli.h"
#include "server/log.h"
#include "server/paths.h"
#include "server/pid_file.h"
#include "server/velquar_server.h"
#include "storage/storage.h"
#include "storage/store_check.h"

int main(int argc, char** argv) {
  using namespace vq;
  const Paths paths = Paths::under(Paths::executable_dir());
  // A packaged build carries its own Node.js runtime beside the executable.
  scramble::BundleFindings bundle = scramble::use_bundled_runtime(paths.BASE_DIR);
  try {
    paths.create_directories();
    log::init(paths.SERVER_LOG_FILE, paths.CHAT_LOG_FILE);
  } catch (const std::exception& e) {
    std::cerr << "Failed to prepare " << paths.LOG_DIR.string() << ": " << e.what() << std::endl;
    return 1;
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  ParseOutcome parsed = parse_command_line(args);
  if (!parsed.command_line) {
    std::cout << parsed.out << std::flush;
    std::cerr << parsed.err << std::flush;
    return parsed.exit_status;
  }
  const CommandLine& cl = *parsed.command_line;
  if (cl.shutdown) return do_shutdown(paths);
  if (cl.debug) log::set_debug(true);
  // A damaged account store stops the start before anything writes to it.
  if (auto broken = check_account_store(paths.USERS_DB_FILE)) {
    log::error("{}", *broken);
    return 1;
  }
  // The scramble sources start only now that the server is about to serve, and only those the
  // chosen mode can use: --help, --shutdown and a malformed command line start no thread and no
  // child process.
  scramble::ScrambleService scrambles(std::move(bundle));
  scrambles.start(cl.config.scrambler_mode);

  try {
    AsioShell shell;
    SystemClock clock;
    // Database operations and synced file writes run here; their answers come back as loop events.
    StorageThread storage([&io = shell.io()](std::function<void()> done) { asio::post(io, std::move(done)); });
    // Ban-list and replay writes have a lane of their own, never queued behind account jobs.
    StorageThread file_lane([&io = shell.io()](std::function<void()> done) { asio::post(io, std::move(done)); });
    const scramble::Sources sources = scrambles.sources();
    VelquarServer server(cl.config, paths, shell, shell, clock, &storage, sources, &file_lane);
    shell.attach(server);
    std::cout << banner_text(cl.config, server.banned_ip_count(), paths, sources.has_generator(),
                             sources.has_kociemba())
              << std::flush;
    try {
      shell.listen(cl.config.host, cl.config.port);
    } catch (const std::exception& e) {
      std::cerr << "Failed to start server on " << cl.config.host << ":" << cl.config.port << ": " << e.what()
                << std::endl;
      return 1;
    }
    std::unique_ptr<net::WebDoor> web;
    if (cl.web_port != 0) {
      web = std::make_unique<net::WebDoor>(shell, paths, net::WebOptions{cl.web_origins});
      try {
        web->listen(cl.config.host, cl.web_port);
      } catch (const std::exception& e) {
        std::cerr << "Failed to start web door on " << cl.config.host << ":" << cl.web_port << ": " << e.what()
                  << std::endl;
        return 1;
      }
      log::info("Web door open on http://{}:{}/ (WebSocket at /ws)", cl.config.host, cl.web_port);
    }
    shell.run();
  } catch (const std::exception& e) {
    std::cerr << "Fatal error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
