#include "kernel32/faults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace platform::faults {
namespace {

struct Armed {
  int skip;   // calls still to pass before the first failure
  int fails;  // failures still to give
};

// The number of armed points, so an unarmed process never takes the lock.
std::atomic<int> armedPoints{0};

struct Table {
  std::mutex lock;  // guards points
  std::map<std::string, Armed, std::less<>> points;
};

Table& Points() {
  static Table* table = new Table;  // never destroyed: allocations may run during exit
  return *table;
}

}  // namespace

void Arm(const char* point, int nth, int count) {
  if (!point) return;
  Table& t = Points();
  std::lock_guard<std::mutex> guard(t.lock);
  if (count <= 0) {
    t.points.erase(point);
  } else {
    t.points[point] = Armed{nth > 1 ? nth - 1 : 0, count};
  }
  armedPoints.store(static_cast<int>(t.points.size()), std::memory_order_relaxed);
}

void Disarm(const char* point) { Arm(point, 0, 0); }

void DisarmAll() {
  Table& t = Points();
  std::lock_guard<std::mutex> guard(t.lock);
  t.points.clear();
  armedPoints.store(0, std::memory_order_relaxed);
}

bool ShouldFail(const char* point) {
  if (armedPoints.load(std::memory_order_relaxed) == 0 || !point) return false;
  Table& t = Points();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.points.find(std::string_view(point));
  if (it == t.points.end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  if (--it->second.fails == 0) {
    t.points.erase(it);
    armedPoints.store(static_cast<int>(t.points.size()), std::memory_order_relaxed);
  }
  return true;
}

bool ArmFromSpec(const char* spec) {
  if (!spec) return true;
  bool ok = true;
  std::string_view rest(spec);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == 0 || eq == std::string_view::npos) {
      ok = false;
      continue;
    }
    std::string name(item.substr(0, eq));
    std::string value(item.substr(eq + 1));
    char* end = nullptr;
    long nth = std::strtol(value.c_str(), &end, 10);
    long count = 1;
    if (end && *end == ':') count = std::strtol(end + 1, &end, 10);
    if (!end || *end != '\0' || value.empty() || nth < 1 || count < 1 || nth > 1000000000 ||
        count > 1000000000) {
      ok = false;
      continue;
    }
    Arm(name.c_str(), static_cast<int>(nth), static_cast<int>(count));
  }
  return ok;
}

namespace {
// A child process started with WINFAULTS fails where its parent asked, from its first call on.
__attribute__((constructor)) void ArmFromEnvironment() { ArmFromSpec(std::getenv("WINFAULTS")); }
}  // namespace

}  // namespace platform::faults
