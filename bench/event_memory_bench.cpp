// Memory kept per recorded MOVE in a battle's event list: the compact records against the
// JSON array that held the events before, both measured with a counting allocator.
//
//   build-bench/event_memory_bench [moves=10000]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "models/battle_events.h"

namespace {
std::size_t g_live = 0;  // bytes of live allocations, as the allocator hands them out
}

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  const long moves = argc > 1 ? std::atol(argv[1]) : 10000;
  const char* actions[] = {"R", "U'", "F2", "Rw", "x", "L'", "D", "B2"};
  const std::string players[] = {"lg00000", "lg00001"};

  const std::size_t base_compact = g_live;
  {
    vq::BattleEvents ev;
    for (long i = 0; i < moves; ++i) {
      ev.add_move(players[i % 2], vq::WireNumber(1000000000LL + i), actions[i % 8]);
    }
    const std::size_t used = g_live - base_compact;
    std::printf("moves=%ld\ncompact_bytes=%zu\ncompact_bytes_per_move=%.1f\nrecord_size_bytes=24\n", moves, used,
                static_cast<double>(used) / static_cast<double>(moves));
  }

  const std::size_t base_json = g_live;
  {
    vq::Json events = vq::Json::array();
    for (long i = 0; i < moves; ++i) {
      events.push_back(vq::Json{{"t", 1000000000LL + i}, {"type", "MOVE"}, {"player", players[i % 2]},
                                {"val", actions[i % 8]}});
    }
    const std::size_t used = g_live - base_json;
    std::printf("json_array_bytes=%zu\njson_array_bytes_per_move=%.1f\n", used,
                static_cast<double>(used) / static_cast<double>(moves));
  }
  return 0;
}
