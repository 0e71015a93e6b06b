// Start-up order and exit statuses.
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/pid_file.h"
#include "base/log.h"
#include "base/paths.h"
#include "net/asio_shell.h"
#include "net/web_door.h"
#include "scramble/node_runtime.h"
#include "scramble/service.h"
#include "services/velquar_server.h"
#include "storage/storage.h"
#include "storage/store_check.h"
#include "storage/user_store.h"

int main(int argc, char** argv) {
  using namespace vq;
  const Paths paths = Paths::under(Paths::executable_dir());
  // A packaged build carries its own Node.js runtime beside the executable.
  scramble::BundleFindings bundle = scramble::use_bundled_runtime(paths.base_dir);
  try {
    paths.create_directories();
    log::init(paths.server_log_file, paths.chat_log_file);
  } catch (const std::exception& e) {
    std::cerr << "Failed to prepare " << paths.log_dir.string() << ": " << e.what() << std::endl;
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
  if (auto broken = check_account_store(paths.users_db_file)) {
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
    // Account jobs waiting together share one commit; password hashing runs on a pool of its own.
    StorageThread storage([&io = shell.io()](std::function<void()> done) { asio::post(io, std::move(done)); },
                          make_users_db_group_commit(paths.users_db_file), std::thread::hardware_concurrency());
    // Ban-list and replay writes have a lane of their own, never queued behind account jobs.
    StorageThread file_lane([&io = shell.io()](std::function<void()> done) { asio::post(io, std::move(done)); });
    const scramble::Sources sources = scrambles.sources();
    VelquarServer server(cl.config, paths, shell, shell, clock, &storage, sources, &file_lane);
    shell.attach(server);
    // The PID file exists while the loop runs; the last stop hook removes it.
    shell.on_start([&paths] { write_pid_file(paths.pid_file); });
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
    shell.on_stop([&paths] { remove_pid_file(paths.pid_file); });
    shell.run();
  } catch (const std::exception& e) {
    std::cerr << "Fatal error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
