/*
 * Keeps the name-to-descriptor map. release removes a name only while the given descriptor still
 * owns it, so a stale connection cannot drop a newer claimant.
 */
#include "services/name_registry.h"

namespace vq {

void NameRegistry::claim(const std::string& name, int fd) { by_name_[name] = fd; }

void NameRegistry::release(const std::string& name, int fd) {
  auto it = by_name_.find(name);
  if (it != by_name_.end() && it->second == fd) by_name_.erase(it);
}

void NameRegistry::rename(const std::string& from, const std::string& to, int fd) {
  release(from, fd);
  claim(to, fd);
}

}  // namespace vq
