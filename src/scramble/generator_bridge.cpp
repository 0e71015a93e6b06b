// Placeholder for the bridge to the outside scramble generator: until the bridge exists the
// generator counts as not available.
#include <stdexcept>

#include "scramble/scramble.h"

namespace vq::scramble {

std::map<int, GeneratorScrambler> load_generator() { throw std::runtime_error("bridge not built"); }

}  // namespace vq::scramble
