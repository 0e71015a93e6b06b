// Placeholder until the scramble sources land.
#include "scramble/scramble.h"

#include "server/log.h"

namespace vq::scramble {

// Reports both sources as not available, matching has_generator and has_kociemba, which return
// false.
void probe() {
  log::info("kociemba: Not available, using cubing or simple scrambler for 3x3");
  log::info("cubing: Not available (not installed), using simple random-move scrambler");
}
bool has_generator() { return false; }
bool has_kociemba() { return false; }
// Every size and mode gets the same fixed sequence under the simple random-move label.
std::pair<std::string, std::string> generate_scramble(int, const std::string&) { return {"R U R' U'", "Simple Random Move"}; }

}  // namespace vq::scramble
