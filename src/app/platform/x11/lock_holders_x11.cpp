#include "app/platform/x11/lock_holders_x11.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::x11 {
namespace {

std::optional<unsigned long> number(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, base);
  if (*end != '\0' || text[0] == '-') return std::nullopt;
  return n;
}

std::optional<std::vector<uid_t>> uids_in_proc(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream in(line.substr(4));
    std::vector<uid_t> uids;
    unsigned long long u;
    while (in >> u) uids.push_back(static_cast<uid_t>(u));
    if (uids.empty()) return std::nullopt;
    return uids;
  }
  return std::nullopt;
}

}  // namespace

bool flock_held_only_by_others_in(const std::string& locks, unsigned long long dev, unsigned long long ino,
                                  uid_t user, const UidsOf& uids_of) {
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952791 0 EOF"; a waiter's line
  // has "->" after the number and holds nothing.
  std::istringstream table(locks);
  std::string line;
  bool any = false;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string word; in >> word;) f.push_back(word);
    if (f.size() < 6 || f[1] == "->" || f[1] != "FLOCK") continue;
    const std::string& where = f[5];
    const size_t a = where.find(':');
    const size_t b = a == std::string::npos ? a : where.find(':', a + 1);
    if (b == std::string::npos) continue;
    const auto maj = number(where.substr(0, a), 16);
    const auto min = number(where.substr(a + 1, b - a - 1), 16);
    const auto node = number(where.substr(b + 1), 10);
    if (!maj || !min || !node) continue;
    if (*maj != major(dev) || *min != minor(dev) || *node != ino) continue;
    const auto pid = number(f[4], 10);
    if (!pid || *pid == 0) return false;
    const auto uids = uids_of(static_cast<long>(*pid));
    if (!uids || std::find(uids->begin(), uids->end(), user) != uids->end()) return false;
    any = true;
  }
  return any;
}

bool flock_held_only_by_others(unsigned long long dev, unsigned long long ino) {
  std::ifstream file("/proc/locks");
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  return flock_held_only_by_others_in(text.str(), dev, ino, ::geteuid(), uids_in_proc);
}

}  // namespace platform::x11
