// The order of the Windows clipboard calls, written once over an interface so
// that the real backend and the simulation run the same steps.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform::clipboard_steps {

// What a backend supplies. `Block` is the memory handle (HGLOBAL).
//   bool open();  bool empty();  Block alloc(size_t bytes);  (null: failed)
//   void* lock(Block);  void unlock(Block);  bool set_dib(Block);
//   void free(Block);  void close();  std::string last_error();
template <class Api>
bool place_dib(Api& api, const std::vector<uint8_t>& dib, std::string& error) {
  if (dib.empty()) {
    error = "no bitmap to place";
    return false;
  }
  if (!api.open()) {
    error = "OpenClipboard failed: " + api.last_error();
    return false;
  }
  bool ok = false;
  if (!api.empty()) {
    error = "EmptyClipboard failed: " + api.last_error();
  } else if (auto block = api.alloc(dib.size()); !block) {
    error = "GlobalAlloc failed: " + api.last_error();
  } else if (void* dst = api.lock(block); !dst) {
    error = "GlobalLock failed: " + api.last_error();
    api.free(block);
  } else {
    std::memcpy(dst, dib.data(), dib.size());
    api.unlock(block);
    if (api.set_dib(block)) {
      ok = true;  // the system owns the block now
    } else {
      error = "SetClipboardData failed: " + api.last_error();
      api.free(block);
    }
  }
  api.close();
  return ok;
}

}  // namespace platform::clipboard_steps
