/*
 * Reports key presses and releases from the whole system through two callbacks, which run on a
 * thread made for the purpose. start creates the thread and waits on ready_ until it has installed
 * its hook or recorded an error. The thread then pumps messages, since a low-level hook is called
 * through the message loop of its installing thread. stop posts WM_QUIT and joins the thread,
 * which removes the hook on its way out.
 */
#include "app/platform/input_hooks.h"
#include "app/platform/keyboard_listener.h"

#include <windows.h>

namespace platform {
namespace {

ListenedKey key_of(uint32_t vk) {
  using K = ListenedKey::Kind;
  switch (vk) {
    case VK_SNAPSHOT: return {K::PrintScreen, 0};
    case VK_CONTROL: return {K::Ctrl, 0};
    case VK_LCONTROL: return {K::CtrlLeft, 0};
    case VK_RCONTROL: return {K::CtrlRight, 0};
    case VK_MENU: return {K::Alt, 0};
    case VK_LMENU: return {K::AltLeft, 0};
    case VK_RMENU: return {K::AltRight, 0};
    case VK_SHIFT: return {K::Shift, 0};
    case VK_LSHIFT: return {K::ShiftLeft, 0};
    case VK_RSHIFT: return {K::ShiftRight, 0};
    default: break;
  }
  // Letters are mapped directly to lower case: 'C' (0x43) gives 'c'.
  if (vk >= 'A' && vk <= 'Z') return {K::Character, static_cast<char32_t>(vk - 'A' + 'a')};
  // The unshifted character of the current layout; dead keys set the top bit.
  const UINT ch = ::MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) & 0x7FFF;
  // With the mask above, a dead key of 0x8000005E gives 0x5E, '^'.
  if (ch != 0) return {K::Character, static_cast<char32_t>(ch)};
  return {K::Other, 0};
}

// A thread with its own low-level keyboard hook and message loop.
class HookThreadListener final : public KeyboardListener {
 public:
  HookThreadListener(ListenedKeyCallback on_press, ListenedKeyCallback on_release)
      : on_press_(std::move(on_press)), on_release_(std::move(on_release)) {}
  ~HookThreadListener() override { stop(); }

  bool start(std::string* error) {
    // A manual-reset event, unsignalled until the thread knows how its install went.
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready_) return fail(error, "CreateEventW", ::GetLastError());
    thread_ = ::CreateThread(nullptr, 0, &HookThreadListener::entry, this, 0, &thread_id_);
    if (!thread_) return fail(error, "CreateThread", ::GetLastError());
    ::WaitForSingleObject(ready_, INFINITE);
    // Reading this is in order here, as the thread wrote it before signalling the event.
    if (install_error_ == 0) return true;
    ::WaitForSingleObject(thread_, INFINITE);
    ::CloseHandle(thread_);
    thread_ = nullptr;
    // ready_ stays open after a failure; stop, called by the destructor, closes it.
    return fail(error, "SetWindowsHookExW", install_error_);
  }

  // Can be called repeatedly, as closed handles are set to null. It must not be called from a
  // callback: that runs on the listener's own thread, which would then wait for itself. Posting
  // WM_QUIT works because start returned only after the thread had its queue.
  void stop() override {
    if (thread_) {
      ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
      ::WaitForSingleObject(thread_, INFINITE);
      ::CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (ready_) {
      ::CloseHandle(ready_);
      ready_ = nullptr;
    }
  }

 private:
  static bool fail(std::string* error, const char* call, DWORD code) {
    if (error) *error = std::string(call) + " failed (err=" + std::to_string(code) + ")";
    return false;
  }

  // Runs for each keyboard event, and the system holds the event back meanwhile, so callbacks must
  // be quick. The event is always passed on, so no key is swallowed.
  static intptr_t proc(void* context, int code, uintptr_t wparam, intptr_t lparam) {
    auto* self = static_cast<HookThreadListener*>(context);
    if (code == kHcAction && lparam != 0) {
      const auto* event = reinterpret_cast<const KbdLLHookStruct*>(lparam);
      // With Alt held, keys arrive as the SYS variants. A key held down repeats its down message
      // and so calls on_press_ again.
      if (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN)
        self->on_press_(key_of(event->vkCode));
      else if (wparam == WM_KEYUP || wparam == WM_SYSKEYUP)
        self->on_release_(key_of(event->vkCode));
    }
    return CallNextHookEx(code, wparam, lparam);
  }

  static DWORD WINAPI entry(void* param) {
    static_cast<HookThreadListener*>(param)->run();
    return 0;
  }

  void run() {
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists now
    const uintptr_t hook = SetWindowsHookExW(kWhKeyboardLL, &HookThreadListener::proc, this);
    if (!hook) {
      const uint32_t err = GetLastError();
      // 0 means success to start, so a failure without a code gets a general one.
      install_error_ = err ? err : ERROR_GEN_FAILURE;
      ::SetEvent(ready_);
      return;
    }
    ::SetEvent(ready_);
    // Ends at WM_QUIT, which gives 0, and on an error, which gives -1.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(hook);
  }

  ListenedKeyCallback on_press_, on_release_;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
  DWORD install_error_ = 0;  // written by the thread before ready_ is set
};

}  // namespace

bool keyboard_listener_available() { return true; }

std::unique_ptr<KeyboardListener> start_keyboard_listener(ListenedKeyCallback on_press,
                                                          ListenedKeyCallback on_release, std::string* error) {
  auto listener = std::make_unique<HookThreadListener>(std::move(on_press), std::move(on_release));
  // Returning null destroys the listener, which closes what start had opened.
  if (!listener->start(error)) return nullptr;
  return listener;
}

}  // namespace platform
